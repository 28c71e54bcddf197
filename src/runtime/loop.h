// The long-lived loops (sync, scheduler, print): run a pass, then wait on a
// fresh timer raced against the loop's wake-up signal, until stopped.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "log.h"
#include "runtime/wake_signal.h"

namespace zv {

class LoopThread {
public:
    LoopThread() = default;
    // Starts the loop at once: the first pass runs immediately.
    LoopThread(std::shared_ptr<WakeSignal> wake, std::chrono::milliseconds period,
               std::function<void(std::stop_token)> pass)
        : thread_([wake = std::move(wake), period, pass = std::move(pass)](std::stop_token st) {
              while (!st.stop_requested()) {
                  // A pass reports its failures as values; anything thrown
                  // past it is logged, and the loop carries on with its next
                  // pass instead of ending the program.
                  try {
                      pass(st);
                  } catch (const std::exception& e) {
                      log::error("zv_downloader_lib::runtime", "loop pass failed: {}", e.what());
                  } catch (...) {
                      log::error("zv_downloader_lib::runtime", "loop pass failed");
                  }
                  if (st.stop_requested()) break;
                  wake->wait_for(period, st);
              }
          }) {}

    LoopThread(LoopThread&&) = default;
    LoopThread& operator=(LoopThread&&) = default;

    // Asks the loop to end after its current pass and waits for it.
    void stop() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }

private:
    std::jthread thread_;
};

}  // namespace zv

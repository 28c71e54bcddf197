#include "download/job.h"

#include <system_error>

#include "db/orders_repo.h"
#include "download/extract.h"
#include "download/file_status_db.h"
#include "download/folder_check.h"
#include "download/transfer.h"
#include "download/worker.h"
#include "events.h"
#include "log.h"
#include "runtime/stop.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

AppError aborted_error() { return AppError::other("przerwano"); }

std::string file_tag(const FileKey& key) {
    std::string tag = key.order_id;
    if (key.cart != 0) tag += "-" + std::to_string(key.cart);
    return tag;
}

// Picks the archive path or output folder for `key` under the queue's naming
// lock and claims it until the worker ends: taken is a path another file's
// row records, or one another running worker is writing.
Result<fs::path> claim_distinct_path(DownloadQueue& q, const FileKey& key, std::uint64_t worker_id,
                                     const fs::path& folder, const std::string& base, bool is_file) {
    std::lock_guard lk(q.naming_mutex());
    std::optional<AppError> failure;
    auto taken = [&](const std::string& name) {
        const std::string text = path_to_utf8(folder / path_from_utf8(name));
        if (q.path_claimed_by_other(text, key)) return true;
        auto used = q.db.run_blocking([text, key](sqlite3* c) { return path_used_by_other_file(c, text, key); }).wait();
        if (!used.ok()) {
            failure = used.error();
            return false;
        }
        return *used;
    };
    const std::string name = distinct_name(base, key, is_file, taken);
    if (failure) return *failure;
    const fs::path chosen = folder / path_from_utf8(name);
    q.claim_path(path_to_utf8(chosen), key, worker_id);
    return chosen;
}

Status extraction_failed(DownloadQueue& q, const FileKey& key, const fs::path& archive, const AppError& e) {
    // A damaged archive is of no use for another try: it goes, with its
    // stored path, so a retry downloads it again instead of unpacking the
    // same broken bytes.
    auto damaged = spawn_blocking([archive]() -> Result<bool> { return archive_damaged(archive); }).wait();
    const bool forget = damaged.ok() && *damaged;
    if (forget) {
        std::error_code ec;
        fs::remove(archive, ec);
        log::warn(kWorkerLogTarget, "Uszkodzone archiwum {} usunięte: {}", path_to_utf8(archive), e.message());
    }
    ZV_TRY(mark_extract_failed_db(q.db, key, e.message(), forget));
    DownloadFailedPayload p;
    p.order_id = key.order_id;
    p.cart = key.cart;
    p.kind = "extract";
    p.message = e.message();
    emit_event(*q.app, event::kDownloadFailed, p);
    return {};
}

// Extracts into a staging folder inside ".zv-partial" and then moves the
// result into the download folder under a name no other file uses, so two
// orders whose folders get the same name never mix their files.
Result<fs::path> extract_distinct(DownloadQueue& q, const FileKey& key, std::uint64_t worker_id, const fs::path& archive,
                                  const fs::path& folder, const std::string& fallback) {
    const fs::path staging = folder / kPartialFolderName / staging_folder_name(key);
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return AppError::io(ec.message());
    auto out = extract_zip_task(path_to_utf8(archive), path_to_utf8(staging), fallback).wait();
    if (!out.ok()) {
        fs::remove_all(staging, ec);
        return out.error();
    }
    const fs::path produced = *out;
    if (produced.parent_path() != staging) {
        fs::remove_all(staging, ec);
        return AppError::other("Błąd odczytu ZIP: nieoczekiwany folder wyjściowy");
    }
    auto target = claim_distinct_path(q, key, worker_id, folder, path_to_utf8(produced.filename()), false);
    if (!target.ok()) {
        fs::remove_all(staging, ec);
        return target.error();
    }
    auto moved = spawn_blocking([produced, t = *target]() { return merge_move_tree(produced, t); }).wait();
    fs::remove_all(staging, ec);
    if (!moved.ok()) return moved.error();
    return *target;
}

void remove_archive(const fs::path& archive, std::stop_token stop) {
    std::string last;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto r = spawn_blocking([archive]() -> Status {
                     std::error_code ec;
                     if (!fs::remove(archive, ec) && ec) return AppError::io(ec.message());
                     return {};
                 }).wait();
        if (r.ok()) return;
        last = r.error().source().value_or(r.error().message());
        if (attempt < 3 && !sleep_for(stop, std::chrono::seconds(1))) return;
    }
    log::warn(kWorkerLogTarget, "Nie udało się usunąć ZIP {}: {}", path_to_utf8(archive), last);
}

}  // namespace

bool is_program_entry_name(std::string_view name) {
    auto lower = [](std::string_view s) {
        std::string r(s);
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return r;
    };
    const std::string n = lower(name);
    return n == kPartialFolderName || n == kWriteProbeName;
}

std::string distinct_name(const std::string& base, const FileKey& key, bool is_file,
                          const std::function<bool(const std::string&)>& taken) {
    // The program's own partial folder and write probe are never an order's
    // archive or folder: the clean-up and the probe would delete what lies there.
    if (!is_program_entry_name(base) && !taken(base)) return base;
    std::string stem = base, ext;
    if (is_file) {
        fs::path p = path_from_utf8(base);
        if (p.has_extension() && p.stem() != "") {
            ext = path_to_utf8(p.extension());
            stem = base.substr(0, base.size() - ext.size());
        }
    }
    const std::string tagged = stem + "-" + file_tag(key);
    for (int n = 1;; ++n) {
        std::string candidate = sanitize_file_name(n == 1 ? tagged + ext : tagged + "-" + std::to_string(n) + ext);
        if (!taken(candidate)) return candidate;
    }
}

Status merge_move_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    auto ensure_dir = [&](const fs::path& d) -> Status {
        auto st = fs::symlink_status(d, ec);
        if (!ec && st.type() == fs::file_type::directory) return {};
        if (!ec && st.type() != fs::file_type::not_found) {
            return AppError::io("cannot create folder " + path_to_utf8(d) + ": a file or link is in the way");
        }
        ec.clear();
        fs::create_directory(d, ec);
        if (ec) return AppError::io(ec.message());
        return {};
    };
    ZV_TRY(ensure_dir(to));
    // When the target was missing, one rename would do; moving entry by entry
    // keeps one rule for both cases and never replaces a folder wholesale.
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path rel = fs::relative(it->path(), from, ec);
        if (ec) break;
        const fs::path dst = to / rel;
        auto st = it->symlink_status(ec);
        if (ec) break;
        if (st.type() == fs::file_type::directory) {
            ZV_TRY(ensure_dir(dst));
            continue;
        }
        auto dst_st = fs::symlink_status(dst, ec);
        ec.clear();
        if (dst_st.type() == fs::file_type::directory) {
            return AppError::io("cannot replace folder " + path_to_utf8(dst) + " with a file");
        }
        fs::rename(it->path(), dst, ec);
        if (ec) return AppError::io(ec.message());
    }
    if (ec) return AppError::io(ec.message());
    return {};
}

Status process_download_job(DownloadQueue& q, const FileKey& key, WorkerHandle& worker) {
    const std::stop_token stop = worker.stop.get_token();

    // 1. The order.
    ZV_TRY_ASSIGN(const auto info_opt, load_order_files_db(q.db, key.order_id).wait());
    if (!info_opt) return AppError::terminal("Zamówienie nie istnieje w lokalnej bazie.");
    const OrderArchiveInfo& info = *info_opt;
    if (stop.stop_requested()) return aborted_error();

    // 2. One copy of the settings for the whole job.
    const Settings settings = settings_snapshot(q.settings);
    const auto folder_opt = configured_download_folder(settings);
    if (!folder_opt) return AppError::folder_unavailable("nie wybrano folderu");
    const fs::path folder = *folder_opt;

    // 3-4. The archive's name and the row as it was before the transfer.
    const std::string archive_name = archive_file_name(info, key.cart);
    ZV_TRY_ASSIGN(const auto row, read_file_row_db(q.db, key));
    if (stop.stop_requested()) return aborted_error();

    // 5. A copy already on disk is not downloaded again; the job then goes
    // on with that copy, wherever the folder setting points now. The copy
    // counts only when its size is the one the transfer recorded (a forced
    // download forgets that size, so it downloads afresh), and only when it
    // was acknowledged or its transfer's final store is the last progress
    // written: done equal to total, which the next transfer and a person's
    // requeue reset. So a file whose run ended before its acknowledgement
    // was recorded is extracted from the whole copy it left.
    fs::path archive_path;
    bool skip = false;
    if (row && row->zip_path && row->bytes_total && (row->acked || row->bytes_done == *row->bytes_total)) {
        std::error_code ec;
        const fs::path stored = path_from_utf8(*row->zip_path);
        if (fs::is_regular_file(stored, ec) && fs::file_size(stored, ec) == static_cast<std::uintmax_t>(*row->bytes_total) &&
            !ec) {
            skip = true;
            archive_path = stored;
        }
    }
    if (skip) {
        log::info(kWorkerLogTarget, "ZIP {} już na dysku — pomijam pobieranie", archive_name);
    } else {
        // A file downloaded before keeps the name it was given then (in the
        // same folder), so a name that was tagged because another order
        // held the plain one never moves between orders.
        std::string name = archive_name;
        if (row && row->zip_path) {
            const fs::path stored = path_from_utf8(*row->zip_path);
            if (stored.parent_path() == folder && stored.has_filename()) name = path_to_utf8(stored.filename());
        }
        ZV_TRY_ASSIGN(archive_path, claim_distinct_path(q, key, worker.id, folder, name, true));
        ZV_TRY(download_archive(q, key.order_id, key.cart, folder, archive_path, stop));
    }

    // 6. Downloaded (a cancel cannot slip between the check and the write).
    // A row that is no longer "downloading" was cancelled (or queued anew)
    // while this worker ran: the file is not ours to finish. Nothing is
    // acknowledged, and an archive this job brought leaves its real name.
    {
        std::lock_guard guard(worker.status_guard);
        auto drop_archive = [&] {
            if (skip) return;
            std::error_code ec;
            fs::remove(archive_path, ec);
        };
        if (stop.stop_requested()) {
            drop_archive();
            return aborted_error();
        }
        ZV_TRY_ASSIGN(const bool moved,
                      advance_file_status_db(q.db, key, {file_status::kDownloading}, file_status::kDownloaded));
        if (!moved) {
            drop_archive();
            log::info(kWorkerLogTarget, "Pobieranie {}/{} anulowane w trakcie — plik odrzucony", key.order_id,
                      key.cart);
            return {};
        }
    }

    // 7.
    emit_event(*q.app, event::kDownloadCompleted, FileEventPayload{key.order_id, key.cart, path_to_utf8(archive_path)});

    // 8. Acknowledge, unless the row was acknowledged before the transfer.
    if (!(row && row->acked)) (void)ack_downloaded(q, key.order_id, key.cart, stop);

    // 9. Check only.
    if (!settings.auto_extract) {
        auto checked = verify_zip_task(path_to_utf8(archive_path)).wait();
        if (checked.ok()) return {};
        return extraction_failed(q, key, archive_path, checked.error());
    }

    // 10. Extract.
    {
        std::lock_guard guard(worker.status_guard);
        if (stop.stop_requested()) return aborted_error();
        ZV_TRY_ASSIGN(const bool moved,
                      advance_file_status_db(q.db, key, {file_status::kDownloaded}, file_status::kExtracting));
        // Queued anew (a forced download) in the meantime: that download
        // extracts it.
        if (!moved) return {};
    }
    emit_event(*q.app, event::kExtractStarted, FileEventPayload{key.order_id, key.cart, std::nullopt});
    const std::string fallback = fallback_folder_name(info, key.cart);
    auto out = extract_distinct(q, key, worker.id, archive_path, folder, fallback);
    if (!out.ok()) return extraction_failed(q, key, archive_path, out.error());
    const std::string out_text = path_to_utf8(*out);
    ZV_TRY(mark_file_done_db(q.db, key, out_text));
    emit_event(*q.app, event::kExtractCompleted, FileEventPayload{key.order_id, key.cart, out_text});
    if (settings.delete_zip_after_extract) remove_archive(archive_path, stop);
    return {};
}

// ---- database jobs ------------------------------------------------------------------

Result<bool> advance_file_status_db(const Database& db, const FileKey& key, std::vector<std::string> allowed,
                                    std::string new_status) {
    return db
        .run_blocking([key, allowed = std::move(allowed), new_status = std::move(new_status)](sqlite3* c) {
            return set_file_status_from(c, key.order_id, key.cart, allowed, new_status);
        })
        .wait();
}

Result<std::optional<OrderFile>> read_file_row_db(const Database& db, const FileKey& key) {
    return db
        .run_blocking([key](sqlite3* c) -> Result<std::optional<OrderFile>> {
            ZV_TRY_ASSIGN(auto files, list_order_files(c, key.order_id));
            for (auto& f : files) {
                if (f.cart == key.cart) return std::optional<OrderFile>(std::move(f));
            }
            return std::optional<OrderFile>();
        })
        .wait();
}

Status reset_progress_db(const Database& db, const FileKey& key, std::optional<std::int64_t> total) {
    return db.run_blocking([key, total](sqlite3* c) { return update_file_progress(c, key.order_id, key.cart, 0, total); })
        .wait();
}

Status save_progress_db(const Database& db, const FileKey& key, std::int64_t done, std::optional<std::int64_t> total) {
    return db
        .run_blocking([key, done, total](sqlite3* c) { return update_file_progress(c, key.order_id, key.cart, done, total); })
        .wait();
}

Status save_download_result_db(const Database& db, const FileKey& key, std::int64_t done,
                               std::optional<std::int64_t> total, std::string archive_path) {
    return db
        .run_blocking([key, done, total, archive_path = std::move(archive_path)](sqlite3* c) -> Status {
            ZV_TRY(update_file_progress(c, key.order_id, key.cart, done, total));
            return set_file_paths(c, key.order_id, key.cart, archive_path, std::nullopt);
        })
        .wait();
}

Status mark_acked_db(const Database& db, const FileKey& key) {
    return db.run_blocking([key](sqlite3* c) { return ack_file(c, key.order_id, key.cart); }).wait();
}

Status mark_file_done_db(const Database& db, const FileKey& key, std::string output_folder) {
    return db
        .run_blocking([key, output_folder = std::move(output_folder)](sqlite3* c) -> Status {
            ZV_TRY(set_file_paths(c, key.order_id, key.cart, std::nullopt, output_folder));
            auto moved = set_file_status_from(c, key.order_id, key.cart, {file_status::kExtracting}, file_status::kDone);
            if (!moved.ok()) return moved.error();
            return {};
        })
        .wait();
}

Status mark_extract_failed_db(const Database& db, const FileKey& key, std::string error_text, bool forget_archive) {
    return db
        .run_blocking([key, error_text = std::move(error_text), forget_archive](sqlite3* c) -> Status {
            ZV_TRY(fail_file(c, key.order_id, key.cart, file_status::kExtractFailed, error_text, std::nullopt, false));
            if (forget_archive) return clear_file_archive_path(c, key.order_id, key.cart);
            return {};
        })
        .wait();
}

}  // namespace zv

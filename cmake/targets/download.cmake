# Download queue: scheduler, workers, the download job, archive transfers,
# acknowledgements and the download commands.
file(GLOB ZV_DOWNLOAD_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/download/*.cpp
  ${CMAKE_SOURCE_DIR}/src/commands/downloads.cpp)
# Files of src/download/ that belong to other targets.
list(FILTER ZV_DOWNLOAD_SOURCES EXCLUDE REGEX "/src/download/(folder_check|extract)\\.cpp$")
foreach(f IN LISTS ZV_DOWNLOAD_SOURCES)
  if(NOT EXISTS ${f})
    list(REMOVE_ITEM ZV_DOWNLOAD_SOURCES ${f})
  endif()
endforeach()

zv_library(zv_download SOURCES ${ZV_DOWNLOAD_SOURCES} DEPS zv_core)

if(ZV_BUILD_TESTS)
  file(GLOB ZV_DOWNLOAD_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/download/*.cpp)
  if(ZV_DOWNLOAD_TEST_SOURCES)
    zv_test(zv_download_tests SOURCES ${ZV_DOWNLOAD_TEST_SOURCES} DEPS zv_download TIMEOUT 300 LABELS download)
    # The application as a process of its own, for the kill-and-restart tests.
    add_executable(zv_download_runner ${CMAKE_SOURCE_DIR}/tests/download/tools/download_runner.cpp)
    target_include_directories(zv_download_runner PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(zv_download_runner PRIVATE zv_download GTest::gtest Threads::Threads)
    add_dependencies(zv_download_tests zv_download_runner)
  endif()
  # Stand-ins for the part-file writer's system calls (a write-back error, a
  # write held on a slow disk) reach only the program that defines them, so
  # those tests have a program of their own.
  file(GLOB ZV_IO_FAULT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/download/io_fault/*.cpp)
  if(ZV_IO_FAULT_TEST_SOURCES)
    zv_test(zv_io_fault_tests SOURCES ${ZV_IO_FAULT_TEST_SOURCES} DEPS zv_download ${CMAKE_DL_LIBS} TIMEOUT 300
            LABELS download)
  endif()
endif()

# The ZIP reader and the order service client come from fragments included
# after this one, and the end-to-end tests drive the whole application
# (headless host, zv_app) against the stand-in order service; so those links
# are made once every fragment has been read.
function(zv_download_link_late)
  foreach(dep zv_zip zv_api)
    if(TARGET ${dep})
      target_link_libraries(zv_download PUBLIC ${dep})
    endif()
  endforeach()
  foreach(t zv_download_tests zv_io_fault_tests zv_download_runner zv_download_bench)
    if(TARGET ${t})
      foreach(dep zv_app zv_fake_service)
        if(TARGET ${dep})
          target_link_libraries(${t} PRIVATE ${dep})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_download_link_late)

# Transfer speed of one ~1 GB archive against curl: built, never run by the
# tests. Run: build-x/zv_download_bench [work-folder]
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/download/transfer_bench.cpp)
  add_executable(zv_download_bench ${CMAKE_SOURCE_DIR}/bench/download/transfer_bench.cpp)
  target_link_libraries(zv_download_bench PRIVATE zv_download)
endif()

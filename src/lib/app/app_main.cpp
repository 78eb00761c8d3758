#include "lib/app/app_main.h"

#include "lib/app/app_context.h"
#include "lib/app/application_store.h"
#include "lib/app/command_router.h"
#include "lib/app/command_table.h"
#include "lib/files/local_folder.h"
#include "desktop_action.h"
#include "plugin.h"
#include "shell.h"

#include <malloc.h>
#include <pthread.h>

#include <cstring>
#include <iostream>
#include <optional>

namespace ondrix {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<ShellContext> context;
};

void* build_context(void* data) {
  try {
    static_cast<ContextBuild*>(data)->context = application_context();
  } catch (...) {
  }
  return nullptr;
}

// The context is built on a short-lived thread with a large stack, joined at
// once, so that start-up waits for it before the shell is built.
std::optional<ShellContext> context_on_builder_thread(int& exit_code) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextBuild build;
  pthread_t thread;
  int error = pthread_create(&thread, &attr, build_context, &build);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(error) << std::endl;
    exit_code = kStartupFailure;
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::cerr << "the generated application context failed during its creation" << std::endl;
    exit_code = kStartupFailure;
  }
  return std::move(build.context);
}

}  // namespace

int app_main(int argc, char** argv) {
  return app_main(argc, argv, built_in_service_settings(), [](ShellContext&) {});
}

int app_main(int argc, char** argv, const ServiceSettings& service, const std::function<void(ShellContext&)>& adjust) {
  // Files and backups pass through the host as blocks of tens to hundreds of
  // megabytes, on several threads. With its threshold left to move, the
  // allocator comes to keep such blocks in its heaps once freed, and the
  // host would go on holding every backup it ever passed on; mapped on their
  // own, they go back to the system as soon as they are freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Never destroyed, as the runtime: commands started on workers still use
  // it while the process ends after the window closed.
  static const CommandRouter* router =
      new CommandRouter(application_commands(service), []() -> Runtime& { return Runtime::shared(); });
  ShellBuilder shell;
  shell.plugin(document_actions::plugin({
      .on_worker = [](Task job) { Runtime::shared().workers.post(std::move(job)); },
      .on_blocking_pool = [](Task job) { Runtime::shared().blocking.post(std::move(job)); },
      .action = document_actions::desktop_document_action(),
  }));
  shell.download_handler([](std::string name, std::string bytes) {
    Runtime::shared().blocking.post([name = std::move(name), bytes = std::move(bytes)] {
      document_actions::save_page_download(name, bytes);
    });
  });
  shell.invoke_handler([](Invoke& invoke) { return router->take(invoke); });
  // A folder that cannot be prepared still lets the window open: each command
  // then says what went wrong with its own files.
  if (Problem failed = prepare_local_folder(posix_file_system())) std::cerr << *failed << std::endl;
  // The company is read while the window and its page start, which takes
  // them about as long as a large company takes to read.
  Runtime::shared().blocking.post([] { snapshot_store().read_ahead(); });
  int exit_code = 0;
  std::optional<ShellContext> context = context_on_builder_thread(exit_code);
  if (!context) return exit_code;
  adjust(*context);
  return shell.run(*context, argc, argv);
}

}  // namespace ondrix

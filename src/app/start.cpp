#include "app/start.hpp"
#include "common/error.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <optional>

#include "app/page_assets.hpp"
#include "app/shell.hpp"
#include "commands/subsystems.hpp"
#include "common/build_info.hpp"
#include "platform/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/this_process.hpp"
#include "preparation/media_access.hpp"
#include "preparation/sidecar.hpp"
#include "store/db.hpp"

namespace app {
namespace {

constexpr size_t kConfigurationStack = 8u << 20;  // 8 MiB

struct Running {
  store::app_runtime::Activity activity;
  std::unique_ptr<Shell> shell;
  std::optional<Configuration> configuration;
  int status = 0;
};

void on_activate(GtkApplication* application, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->shell) {
    gtk_window_present(running->shell->window());
    return;
  }
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "Norvale could not start: %s\n", why.c_str());
    running->status = 1;
    g_application_quit(G_APPLICATION(application));
  };
  auto folder = platform::application_data_folder();
  if (!folder) return fail(folder.error());
  auto cache = platform::application_cache_folder();
  if (!cache) return fail(cache.error());
  // The window's icon is the installed theme icon; a tarball's icons lie
  // outside the desktop's data folders and a build tree's in the build
  // folder, so the theme is told of both.
  if (auto resources = platform::resource_folder()) {
    for (const auto& icons : {*resources / "icons", resources->parent_path() / "icons"})
      gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
  }
  gtk_window_set_default_icon_name(running->configuration->identifier.c_str());
  ShellOptions options;
  options.assets = running->configuration->assets;
  options.website_data = *folder / "webview";
  options.website_cache = *cache / "webview";
  // Earlier versions kept the web view's cache among the data; it is only
  // a cache, so it goes.
  (void)platform::remove_tree_if_present(*folder / "webview" / "cache");
  // Files reach the page only once a media command grants them.
  options.granted = [](const std::string& path) { return preparation::media::granted(path); };
  running->shell = std::make_unique<Shell>(application, running->activity, std::move(options));
  if (auto ready = running->shell->setup(); !ready) return fail(ready.error());
  if (auto resources = platform::resource_folder()) preparation::sidecar::configure_packaged_media_tools(*resources);
  if (auto helpers = platform::helper_folder()) preparation::sidecar::configure_packaged_program(*helpers);
  commands::install_subsystems();
}

// --version prints and ends the start here, before the display is opened;
// --help is GLib's own.
gint on_local_options(GApplication*, GVariantDict* options, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (g_variant_dict_contains(options, "version")) {
    std::printf("%s %s\n", running->configuration->product_name.c_str(), running->configuration->version.c_str());
    return 0;
  }
  return -1;
}

gboolean on_signal(gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->shell)
    running->shell->request_exit();
  else
    g_application_quit(g_application_get_default());
  return G_SOURCE_CONTINUE;
}

}  // namespace

common::Result<Configuration> build_configuration(std::span<const commands::EmbeddedAsset> assets) {
  Configuration c;
  c.product_name = "Norvale";
  c.version = common::build_info::kVersion;
  c.description = "Local-first adaptive media organizer";
  c.identifier = common::build_info::kApplicationId;
  c.window_label = "main";
  c.window_title = "Norvale";
  c.width = 1280;
  c.height = 860;
  c.min_width = 680;
  c.min_height = 500;
  c.content_security_policy = commands::content_security_policy();
  c.assets = assets;
  if (!g_application_id_is_valid(c.identifier.c_str()))
    return std::unexpected("the application id is not valid: " + c.identifier);
  bool has_document = false;
  for (const auto& asset : assets) has_document = has_document || asset.path == "/index.html";
  if (!has_document) return std::unexpected("the page has no /index.html");
  return c;
}

void run(int argc, char** argv) {
  // Before the toolkit or any thread of ours can start SQLite.
  store::db::prepare_sqlite();
  auto running = std::make_unique<Running>();
  // The configuration is built on a thread of its own with a stack of a
  // known size, then joined.
  auto built_on_thread = platform::run_with_stack(kConfigurationStack, [&running] {
    auto built = build_configuration(embedded_page());
    if (built)
      running->configuration = std::move(*built);
    else
      std::fprintf(stderr, "the application configuration failed while it was being created: %s\n",
                   built.error().c_str());
  });
  if (!built_on_thread) {
    std::fprintf(stderr, "fatal: the configuration thread could not be created\n");
    std::abort();
  }
  if (!running->configuration) std::exit(101);

  // One instance per session: a second start hands its activation to the
  // first over D-Bus (which raises the window) and ends.
  GtkApplication* application =
      gtk_application_new(running->configuration->identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!application) {
    std::fprintf(stderr, "failed to run Norvale: the application could not be created\n");
    std::exit(1);
  }
  g_set_application_name(running->configuration->product_name.c_str());
  static const GOptionEntry kOptions[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, "Print the version and exit", nullptr},
      {},
  };
  g_application_add_main_option_entries(G_APPLICATION(application), kOptions);
  g_application_set_option_context_summary(G_APPLICATION(application),
                                           running->configuration->description.c_str());
  g_signal_connect(application, "handle-local-options", G_CALLBACK(on_local_options), running.get());
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), running.get());
  g_unix_signal_add(SIGTERM, on_signal, running.get());
  g_unix_signal_add(SIGINT, on_signal, running.get());
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  if (running->shell && status == 0) status = running->shell->quit_dialog().exit_code();
  if (running->status != 0) status = running->status;
  // The final exit: the navigation monitor goes with the shell.
  running->shell.reset();
  g_object_unref(application);
  std::exit(status);
}

}  // namespace app

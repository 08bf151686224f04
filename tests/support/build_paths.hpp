// Paths of the build tree that the tests need: the source folder, the build
// folder and the programs they run. The values live in one generated source
// file (norvale_test_paths), so the compile lines of the test programs carry
// no absolute path and a compiler cache serves every checkout of the tree.
// Every test program includes this header through the compiler's -include.
#pragma once

namespace norvale_test_paths {
extern const char* const source_dir;
extern const char* const binary_dir;
extern const char* const real_sidecar;
extern const char* const fake_sidecar;
extern const char* const make_dng;
extern const char* const make_scene_dng;
extern const char* const crash_driver;
extern const char* const preview_helper;
extern const char* const quality_helper;
extern const char* const fake_analyser;
extern const char* const raw_helper;
extern const char* const fake_renderer;
extern const char* const sanitized_sidecar;
extern const char* const sidecar_fuzz;
}  // namespace norvale_test_paths

#define NORVALE_SOURCE_DIR ::norvale_test_paths::source_dir
#define NORVALE_BINARY_DIR ::norvale_test_paths::binary_dir
#define NORVALE_REAL_SIDECAR ::norvale_test_paths::real_sidecar
#define NORVALE_FAKE_SIDECAR ::norvale_test_paths::fake_sidecar
#define NORVALE_MAKE_DNG ::norvale_test_paths::make_dng
#define NORVALE_MAKE_SCENE_DNG ::norvale_test_paths::make_scene_dng
#define NORVALE_CRASH_DRIVER ::norvale_test_paths::crash_driver
#define NORVALE_PREVIEW_HELPER ::norvale_test_paths::preview_helper
#define NORVALE_QUALITY_HELPER ::norvale_test_paths::quality_helper
#define NORVALE_FAKE_ANALYSER ::norvale_test_paths::fake_analyser
#define NORVALE_RAW_HELPER ::norvale_test_paths::raw_helper
#define NORVALE_FAKE_RENDERER ::norvale_test_paths::fake_renderer
#define NORVALE_SANITIZED_SIDECAR ::norvale_test_paths::sanitized_sidecar
#define NORVALE_SIDECAR_FUZZ ::norvale_test_paths::sidecar_fuzz

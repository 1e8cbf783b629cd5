// The module library exports the toolkit under plain C names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Loads the built module library by path and looks up each listed toolkit symbol with dlsym, so
// the test fails per name for any symbol that is not exported under that plain C name.
TEST(BtExports, ModuleLibraryExportsPlainNames)
{
    // The test runner must set QORB_BUILD_DIR; without it the test stops here instead of guessing
    // where the library lives.
    const char *build = getenv("QORB_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string path = std::string(build) + "/lib/libqorb_scanctrl.so";
    // RTLD_NOW resolves every undefined symbol at load time, so an unresolved dependency fails
    // here and dlerror explains why.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name :
         {"bt_get_value", "bt_put_value", "bt_convert", "bt_dec32", "bt_dec64", "bt_hex32", "bt_hex64", "bt_dec",
          "bt_hex", "unit_is_letter", "unit_is_char", "bt_chars_init", "bt_chars_add", "bt_chars_find",
          "bt_chars_skip", "bt_chars_rfind", "bt_chars_rskip", "bt_str_init", "bt_str_fini", "bt_str_match",
          "bt_str_search", "setup_gstrs", "bt_gstrs_init", "bt_gstrs_match", "bt_gstrs_fini", "bt_decode_init",
          "bt_decode_fini", "bt_decode_number", "bt_decode_hex", "bt_decode_dec", "bt_html_decode",
          "bt_html_decode_get_type", "bt_html_encode", "bt_base64_decode", "base64_encode", "bt_base64_encode",
          "bt_url_decode", "bt_utf7_decode", "bt_utf7_encode", "bt_html_special_chars", "bt_html_special_index",
          "bt_html_entities", "bt_base64_values", "bt_utf7_classes"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // This name must stay unexported.
    EXPECT_EQ(dlsym(lib, "bt_value_cut_off"), nullptr);
    dlclose(lib);
}

}  // namespace

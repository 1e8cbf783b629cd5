// The module library exports the scanner under plain C names, as scan
// control and outside tools bind them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Loads the built scan control library and checks, through dynamic symbol lookup alone, that every
// listed function and table name resolves, that two scanner helpers do not, and that the exported
// debug read unit holds its expected value.
TEST(SapscanExports, ModuleLibraryExportsPlainNames)
{
    // The test cannot run without QORB_BUILD_DIR. The assertion stops it before a null pointer is
    // turned into a std::string.
    const char *build = getenv("QORB_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string path = std::string(build) + "/lib/libqorb_scanctrl.so";
    // RTLD_NOW resolves every undefined reference at load time, so a broken dependency fails here
    // instead of at a later call. RTLD_LOCAL keeps the library's symbols out of the global
    // namespace, so each lookup below goes only through this handle.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror reports the loader's own reason, such as a missing file or an unresolved symbol.
    ASSERT_NE(lib, nullptr) << dlerror();
    // Functions and data tables are looked up the same way, since dlsym only asks whether the name
    // is in the dynamic symbol table. EXPECT rather than ASSERT lets the loop go on past a missing
    // name, and streaming the name reports each one that failed.
    for (const char *name : {
             // contexts, driver, feeder and transforms
             "scan_new_ctx", "scan_free_ctx", "scan_new_fork", "scan_free_fork", "scan_increase_buf", "scan_buf",
             "scan_file", "scan_eval_ctx", "scan_next_buf", "sniff_encoding", "pre_scan_copy",
             "pre_scan_url_decode", "pre_scan_base64_decode", "pre_scan_utf7_decode", "pre_scan_html_decode",
             "pre_scan_strip_nul", "pre_scan_css", "strip_invalid_encoding", "sctrl_debug_read_unit",
             // entry points, probe, life cycle, XSLT hook, root handlers
             "sapscan_scan_init", "sapscan_scan_fini", "sapscan_get_encoding", "sapscan_scan_text",
             "sapscan_scan_bin", "sapscan_scan_gifar", "sapscan_scan_gifar_jar", "sapscan_scan_pdf", "xslt_init",
             "xslt_transform", "xslt_fini", "scan_html_xslt_result", "scan_html_xslt_result_final",
             "scan_bin_buf_for_active_content", "scan_html_buf_for_active_content", "scan_pdf_data", "scan_gifar",
             "scan_gifar_jar",
             // file-type re-classification and its classifiers
             "sapscan_check_dtype", "check_text_file", "match_tags", "scan_swift_heading",
             "scan_text_buf_for_swift_mt940", "scan_js_keyword",
             // scan control's active-content step and the scanner's life with the module
             "am_engine_scan_active_content", "am_engine_sap_init", "am_engine_sap_fini",
             // row tables
             "utf8_file_type_tags", "utf8_pdf_js_tags", "utf8_html_script_tags", "utf8_html_xsl_script_tags",
             "utf8_html_event_tags", "utf8_html_attr_tags", "utf8_html_pcdata_end_tags", "utf8_html_file_tags",
             "utf8_html_file_leading_tags", "utf8_vbs_tags", "utf8_uri_scheme_tags", "utf8_uri_charset_tags",
             "utf8_asp_tags", "utf8_css_tags", "utf8_swift_tags", "utf8_swift_mt940_tags",
             // groups
             "bt_gstrs_file_type_tags", "bt_gstrs_pdf_js", "bt_gstrs_html_script_tags",
             "bt_gstrs_html_xsl_script_tags", "bt_gstrs_html_event_tags", "bt_gstrs_html_attr_tags",
             "bt_gstrs_html_pcdata_end_tags", "bt_gstrs_html_file_tags", "bt_gstrs_html_file_leading_tags",
             "bt_gstrs_vbs_tags", "bt_gstrs_uri_scheme_tags", "bt_gstrs_uri_charset_tags", "bt_gstrs_asp_tags",
             "bt_gstrs_css_tags", "bt_gstrs_swift_tags", "bt_gstrs_swift_mt940_tags",
             // patterns
             "bt_str_pkzip", "bt_str_pdf_script", "bt_str_gif_89", "bt_str_gif_87", "bt_str_html_comment_end",
             "bt_str_html_comment_excl_end", "bt_str_html_style_end", "bt_str_html_cond_reveal_end",
             "bt_str_uri_charset", "bt_str_uri_base64", "bt_str_meta_content_url", "bt_str_meta_content_charset",
             "bt_str_meta_content_utf7", "bt_str_js_var", "bt_str_js_function", "bt_str_vbs_dim", "bt_str_vbs_end",
             "bt_str_asp_rem", "bt_str_asp_comment", "bt_str_asp_comment_end", "bt_str_asp_php",
             // character classes
             "bt_chars_html_chars", "bt_chars_uri_chars", "bt_chars_meta_content_chars", "bt_chars_js_chars",
             "bt_chars_asp_chars", "bt_chars_css_chars", "bt_chars_pdf_chars", "bt_chars_swift_chars"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The scanner's own helpers stay inside.
    EXPECT_EQ(dlsym(lib, "scan_css_strip_comments"), nullptr);
    // A null result here means the name is absent from the dynamic symbol table. The call is made
    // through the same handle as the exported names above.
    EXPECT_EQ(dlsym(lib, "scan_text_buf_for_active_content"), nullptr);

    // This is a data symbol, so dlsym yields the address of the variable itself, which is read
    // through the cast pointer.
    auto unit = static_cast<int *>(dlsym(lib, "sctrl_debug_read_unit"));
    ASSERT_NE(unit, nullptr);
    // The value expected is 2147483647, the largest value a 32-bit int can hold.
    EXPECT_EQ(*unit, 2147483647);
    // The handle is closed only after the last read through unit, because that pointer refers into
    // the library's memory.
    dlclose(lib);
}

}  // namespace

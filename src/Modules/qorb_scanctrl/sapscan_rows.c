/* Row tables of the scanner's pattern groups: texts in UTF-8 with explicit
 * lengths, since some rows hold NUL bytes, and the tag ids they stand for. */
#include "sapscan_tables.h"

#define ROW(text, id) { 0, text, (uint8_t)(sizeof(text) - 1), id }

/* The text "<!DOCTYPE html PUBLIC ", a double quote, then "-//W3C//DTD XHTML". */
#define XHTML_DOCTYPE "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML"

/* Magic strings of the file types re-classified first. */
const bt_row utf8_file_type_tags[9] = {
    ROW("CAR 2.00", 1), ROW("CAR\0" "2.00", 1), ROW("CAR 2.01", 1), ROW("CAR\0" "2.01", 1),
    ROW("\x50\x02\x00", 2), ROW("iTut", 3), ROW("\xEF\xBB\xBF", 4), ROW("\xFF\xFE", 5), ROW("\xFE\xFF", 6)
};

/* The name /JS in every spelling of its PDF name escapes. */
const bt_row utf8_pdf_js_tags[6] = {
    ROW("/JS", 7), ROW("/#4aS", 7), ROW("/#4AS", 7), ROW("/J#53", 7), ROW("/#4a#53", 7), ROW("/#4A#53", 7)
};

/* Markup the HTML state machine acts on where a tag starts. */
const bt_row utf8_html_script_tags[26] = {
    ROW("<script", 1), ROW("<applet", 2), ROW("<object", 3), ROW("<embed", 4), ROW("<?xml-stylesheet", 11),
    ROW("<!--", 12), ROW("<!--!>", 12), ROW("<!---!>", 12), ROW("<!--[if", 13), ROW("<![if", 14),
    ROW("<![endif]-->", 15), ROW("<iframe", 16), ROW("<xsl:element", 26), ROW("<xsl:attribute", 27),
    ROW("</xsl:attribute", 47), ROW("<xsl:value-of", 48), ROW("<xsl:text", 49), ROW("<noframes", 32),
    ROW("<noscript", 33), ROW("<style", 30), ROW("<textarea", 31), ROW("<title", 29), ROW("<meta", 34),
    ROW("</iframe", 43), ROW("</noframes", 44), ROW("</noscript", 45)
};

/* Element names that make an XSL-generated element active. */
const bt_row utf8_html_xsl_script_tags[6] = {
    ROW("script", 1), ROW("applet", 2), ROW("object", 3), ROW("embed", 4), ROW("%", 38), ROW("?php", 39)
};

/* Event-handler attribute names. */
const bt_row utf8_html_event_tags[130] = {
    ROW("onabort", 10), ROW("onactivate", 10), ROW("onafterprint", 10), ROW("onafterupdate", 10),
    ROW("onbeforeactivate", 10), ROW("onbeforecopy", 10), ROW("onbeforecut", 10),
    ROW("onbeforedeactivate", 10), ROW("onbeforeeditfocus", 10), ROW("onbeforepaste", 10),
    ROW("onbeforeprint", 10), ROW("onbeforeunload", 10), ROW("onbeforeupdate", 10), ROW("onbegin", 10),
    ROW("onblur", 10), ROW("onbounce", 10), ROW("oncanplay", 10), ROW("oncanplaythrough", 10),
    ROW("oncellchange", 10), ROW("onchange", 10), ROW("onclick", 10), ROW("oncontextmenu", 10),
    ROW("oncontrolselect", 10), ROW("oncopy", 10), ROW("oncut", 10), ROW("ondataavailable", 10),
    ROW("ondatasetchanged", 10), ROW("ondatasetcomplete", 10), ROW("ondblclick", 10),
    ROW("ondeactivate", 10), ROW("ondrag", 10), ROW("ondragdrop", 10), ROW("ondragend", 10),
    ROW("ondragenter", 10), ROW("ondragleave", 10), ROW("ondragover", 10), ROW("ondragstart", 10),
    ROW("ondrop", 10), ROW("ondurationchange", 10), ROW("onemptied", 10), ROW("onend", 10),
    ROW("onended", 10), ROW("onerror", 10), ROW("onerrorupdate", 10), ROW("onfilterchange", 10),
    ROW("onfinish", 10), ROW("onfocus", 10), ROW("onfocusin", 10), ROW("onfocusout", 10),
    ROW("onhashchange", 10), ROW("onhelp", 10), ROW("oninput", 10), ROW("oninvalid", 10),
    ROW("onkeydown", 10), ROW("onkeypress", 10), ROW("onkeyup", 10), ROW("onlayoutcomplete", 10),
    ROW("onload", 10), ROW("onloadeddata", 10), ROW("onloadedmetadata", 10), ROW("onloadstart", 10),
    ROW("onlosecapture", 10), ROW("onmediacomplete", 10), ROW("onmediaerror", 10), ROW("onmessage", 10),
    ROW("onmousedown", 10), ROW("onmouseenter", 10), ROW("onmouseleave", 10), ROW("onmousemove", 10),
    ROW("onmouseout", 10), ROW("onmouseover", 10), ROW("onmouseup", 10), ROW("onmousewheel", 10),
    ROW("onmove", 10), ROW("onmoveend", 10), ROW("onmovestart", 10), ROW("onoffline", 10),
    ROW("ononline", 10), ROW("onopen", 10), ROW("onoutofsync", 10), ROW("onpagehide", 10),
    ROW("onpageshow", 10), ROW("onpaste", 10), ROW("onpause", 10), ROW("onplay", 10), ROW("onplaying", 10),
    ROW("onpopstate", 10), ROW("onprogress", 10), ROW("onpropertychange", 10), ROW("onratechange", 10),
    ROW("onreadystatechange", 10), ROW("onrepeat", 10), ROW("onreset", 10), ROW("onresize", 10),
    ROW("onresizeend", 10), ROW("onresizestart", 10), ROW("onresume", 10), ROW("onreverse", 10),
    ROW("onrowsdelete", 10), ROW("onrowexit", 10), ROW("onrowsinserted", 10), ROW("onrowenter", 10),
    ROW("onscroll", 10), ROW("onsearch", 10), ROW("onseeked", 10), ROW("onseeking", 10),
    ROW("onselect", 10), ROW("onselectionchange", 10), ROW("onselectstart", 10), ROW("onshow", 10),
    ROW("onstalled", 10), ROW("onstart", 10), ROW("onstop", 10), ROW("onstorage", 10), ROW("onsubmit", 10),
    ROW("onsuspend", 10), ROW("onsyncrestored", 10), ROW("ontimeupdate", 10), ROW("ontoggle", 10),
    ROW("ontouchcancel", 10), ROW("ontouchend", 10), ROW("ontouchmove", 10), ROW("ontouchstart", 10),
    ROW("ontrackchange", 10), ROW("onundo", 10), ROW("onunload", 10), ROW("onurlflip", 10),
    ROW("onvolumechange", 10), ROW("onwaiting", 10), ROW("onwheel", 10)
};

/* Attributes whose values are scanned or that steer the scan. */
const bt_row utf8_html_attr_tags[22] = {
    ROW("action", 18), ROW("background", 18), ROW("cite", 18), ROW("classid", 18), ROW("codebase", 18),
    ROW("content", 35), ROW("data", 18), ROW("dynsrc", 18), ROW("formaction", 18), ROW("href", 18),
    ROW("icon", 18), ROW("longdesc", 18), ROW("lowsrc", 18), ROW("manifest", 18), ROW("name", 28),
    ROW("profile", 18), ROW("poster", 18), ROW("src", 18), ROW("srcdoc", 17), ROW("usemap", 18),
    ROW("style", 40), ROW("charset", 36)
};

/* What ends the raw text of an element. */
const bt_row utf8_html_pcdata_end_tags[8] = {
    ROW("</iframe", 16), ROW("</noframes", 32), ROW("</noscript", 33), ROW("</script", 1),
    ROW("</style", 30), ROW("</textarea", 31), ROW("</title", 29), ROW("<!--", 12)
};

/* Tags that make a text file HTML, XML, SVG, XSL, XHTML or HTA; the ids are
 * flag bits of the text classifier. */
const bt_row utf8_html_file_tags[14] = {
    ROW("<a href", 2), ROW("<body", 2), ROW("<head", 2), ROW("<html", 2), ROW("<img", 2), ROW("<pre", 2),
    ROW("<script", 6), ROW("<table", 2), ROW("<title", 2), ROW("<?xml", 8), ROW("<svg", 16),
    ROW("<xsl:stylesheet", 32), ROW(XHTML_DOCTYPE, 64), ROW("<HTA:APPLICATION", 256)
};

/* The same, as the first tag of a file. */
const bt_row utf8_html_file_leading_tags[34] = {
    ROW("<a", 2), ROW("<abbr", 2), ROW("<acronym", 2), ROW("<address", 2), ROW("<applet", 2),
    ROW("<area", 2), ROW("<b", 2), ROW("<base", 2), ROW("<bdo", 2), ROW("<big", 2), ROW("<blockquote", 2),
    ROW("<body", 2), ROW("<br", 2), ROW("<button", 2), ROW("<div", 2), ROW("<font", 2), ROW("<h1", 2),
    ROW("<head", 2), ROW("<html", 2), ROW("<iframe", 2), ROW("<img", 2), ROW("<meta", 2), ROW("<p", 2),
    ROW("<param", 2), ROW("<pre", 2), ROW("<script", 2), ROW("<style", 2), ROW("<table", 2),
    ROW("<title", 2), ROW("<?xml", 8), ROW("<svg", 16), ROW("<xsl:stylesheet", 32), ROW(XHTML_DOCTYPE, 64),
    ROW("<HTA:APPLICATION", 256)
};

/* VBScript block keywords. */
const bt_row utf8_vbs_tags[2] = {
    ROW("sub", 128), ROW("if", 128)
};

/* URI schemes. */
const bt_row utf8_uri_scheme_tags[5] = {
    ROW("data:", 19), ROW("http://", 20), ROW("https://", 20), ROW("javascript:", 21),
    ROW("vbscript:", 22)
};

/* Charsets of a data: URI. */
const bt_row utf8_uri_charset_tags[4] = {
    ROW("utf-8", 23), ROW("utf-16", 24), ROW("utf-16le", 24), ROW("utf-16be", 25)
};

/* Server script openings. */
const bt_row utf8_asp_tags[3] = {
    ROW("<%", 5), ROW("<%--", 37), ROW("<?php", 6)
};

/* CSS functions. */
const bt_row utf8_css_tags[2] = {
    ROW("url(", 41), ROW("expression(", 42)
};

/* SWIFT message blocks 1 to 5. */
const bt_row utf8_swift_tags[5] = {
    ROW("{1:", 50), ROW("{2:", 51), ROW("{3:", 52), ROW("{4:", 53), ROW("{5:", 54)
};

/* SWIFT MT940 field tags. */
const bt_row utf8_swift_mt940_tags[9] = {
    ROW(":20:", 55), ROW(":25:", 56), ROW(":25A:", 57), ROW(":28C:", 58), ROW(":60A:", 59),
    ROW(":60F:", 60), ROW(":62A:", 61), ROW(":62F:", 62), ROW(":86:", 63)
};

/* Feeds arbitrary text to the artifact-feedback request parser. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorb_feedback.h"
#include "qorb_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qorb_log_set_mask(0);   /* the parser's notices would only slow the run */
    std::string text(reinterpret_cast<const char *>(data), size);
    qorb_wlx_input_t *in = qorb_event_parse_json_to_wlx_input_t(text.c_str());
    if (in != nullptr) {
        in->event_guid = strdup("guid");   /* set by the caller, freed with the record */
        qorb_wlx_feedback_t fb = {};
        fb.input = in;
        fb.artifact_folder = const_cast<char *>("/f");
        fb.engine_version = const_cast<char *>("1");
        char *answer = qorb_event_convert_wlx_artifact_info_to_json_char(&fb);
        free(answer);
        qorb_event_free_wlx_input_t(in);
    }
    return 0;
}

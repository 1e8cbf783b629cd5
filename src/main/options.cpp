/* Command-line options and the usage text. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "main_runtime.h"
#include "qorb_log.h"
#include "qorb_main.h"

static const char QORB_OPTSTRING[] = "v:d:P:L:nf:VRFs:o:g:M:c:q:h";

void qorb_main_usage(void)
{
    printf("Options(default)\n");
    printf("  -h              print help\n");
    printf("  -n              no daemon\n");
    printf("  -s              print stats\n");
    printf("  -v              debug level 0(off) ~ 8(verbose)\n");
    printf("  -d workdir      working directory(%s)\n", qorb_main_default_workdir().c_str());
    printf("  -g logdir\t\t  log directory\n");
    printf("  -c              log file count (%d)\n", QORB_DEFAULT_LOG_FILE_COUNT);
    printf("  -M              log file size\t(%d) MB\n", QORB_DEFAULT_LOG_FILE_MB);
    printf("  -q              log queue size (%d)\n", QORB_DEFAULT_LOG_QUEUE_SIZE);
    printf("  -F              enable FIPS mode.\n");
    fflush(stdout);
}

static int option_number(const char *text)
{
    return (int)(uint32_t)strtoul(text, NULL, 0);
}

/* Creates the working folder when missing; 0 when it is writable. */
static int option_workdir(const char *folder, qorb_main_options *opts)
{
    struct stat st;

    if (stat(folder, &st) != 0)
        g_mkdir_with_parents(folder, 0755);
    if (access(folder, W_OK) != 0) {
        printf("fail to write directory %s, exit.\n", folder);
        fflush(stdout);
        return 1;
    }
    g_strlcpy(opts->workdir, folder, sizeof(opts->workdir));
    return 0;
}

static void option_replace_string(char **slot, const char *value)
{
    char *copy = g_strdup(value);
    g_free(*slot);
    *slot = copy;
}

int qorb_main_parse_options(int argc, char **argv, qorb_main_options *opts)
{
    int c;

    optind = 0;   /* full reset: tests parse more than one command line */
    while ((c = getopt(argc, argv, QORB_OPTSTRING)) != -1) {
        switch (c) {
        case 'v':
            debug_level = atoi(optarg);
            apply_debug_level();
            break;
        case 'd':
            if (option_workdir(optarg, opts) != 0)
                return 1;
            break;
        case 'P':
            qorb_running_platform = option_number(optarg);
            break;
        case 'L':
            qorb_mem_limit = option_number(optarg);
            break;
        case 'n':
            opts->foreground = true;
            break;
        case 'f':
            option_replace_string(&qorb_ini_file, optarg);
            break;
        case 'V':
            qorb_exit_timeout = QORB_ZVVA_EXIT_TIMEOUT;
            qorb_running_on_zvva = 1;
            break;
        case 'R':
            qorb_rthook_support = true;
            break;
        case 'F':
            opts->fips = true;
            break;
        case 's':
            qorb_main_print_states(opts->workdir);
            return 0;
        case 'o':
            parse_main_settings(optarg);
            break;
        case 'g':
            option_replace_string(&qorb_log_path, optarg);
            break;
        case 'M':
            qorb_log_file_MB = option_number(optarg);
            log_MB_check();
            break;
        case 'c':
            qorb_log_file_count = option_number(optarg);
            log_count_check();
            break;
        case 'q':
            qorb_log_queue_size = (int)strtoul(optarg, NULL, 10);
            if (qorb_log_queue_size < 1)
                qorb_log_queue_size = QORB_DEFAULT_LOG_QUEUE_SIZE;
            break;
        case 'h':
            qorb_main_usage();
            return 0;
        default:
            /* Unknown option or missing argument: getopt said which. */
            qorb_main_usage();
            return 1;
        }
    }
    return QORB_MAIN_GO_ON;
}

/* Command-line options and the usage text. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "main_runtime.h"
#include "qorb_log.h"
#include "qorb_main.h"
#include "qorb_number.h"
#include "qorb_prefix.h"

static const char QORB_OPTSTRING[] = "v:d:P:L:nf:VRFso:g:M:c:q:h";

void qorb_main_usage(void)
{
    printf("Options(default)\n");
    printf("  -h              print help\n");
    printf("  -n              no daemon\n");
    printf("  -s              print stats\n");
    printf("  -v level        debug level 0(off) ~ 8(verbose)\n");
    printf("  -d workdir      working directory(%s)\n", qorb_main_default_workdir().c_str());
    printf("  -g logdir\t\t  log directory\n");
    printf("  -c count        log file count (%d)\n", QORB_DEFAULT_LOG_FILE_COUNT);
    printf("  -M size         log file size\t(%d) MB\n", QORB_DEFAULT_LOG_FILE_MB);
    printf("  -q size         log queue size (%d)\n", QORB_DEFAULT_LOG_QUEUE_SIZE);
    printf("  -P platform     running platform (0)\n");
    printf("  -L bytes        memory limit reported (536870912)\n");
    printf("  -f file         settings file (%s)\n", QORBPrefix::GetInstance()->GetConfigIni().c_str());
    printf("  -o list         settings key=value,... (the settings file's main line wins)\n");
    printf("  -R              real-time hook support\n");
    printf("  -V              virtual appliance mode\n");
    printf("  -F              enable FIPS mode.\n");
    fflush(stdout);
}

/* An option's number, read whole as the int it is stored in; anything
 * else is a usage error, named on standard error. */
static bool option_number(int opt, const char *text, int *out)
{
    unsigned long v;
    if (!qorb_parse_ulong(text, INT_MAX, &v)) {
        fprintf(stderr, "zv_am: option -%c: '%s' is not a number from 0 to %d\n", opt, text,
                INT_MAX);
        return false;
    }
    *out = (int)v;
    return true;
}

static void option_replace_string(char **slot, const char *value)
{
    char *copy = g_strdup(value);
    g_free(*slot);
    *slot = copy;
}

/* Creates the working folder when missing; 0 when it is writable.  It is
 * kept as an absolute path: the program changes into it more than once. */
static int option_workdir(const char *folder, qorb_main_options *opts)
{
    struct stat st;

    if (stat(folder, &st) != 0)
        g_mkdir_with_parents(folder, 0755);
    char *absolute = *folder != '\0' ? realpath(folder, NULL) : NULL;
    if (absolute == NULL || access(absolute, W_OK) != 0 ||
        strlen(absolute) >= sizeof(opts->workdir)) {
        printf("fail to write directory %s, exit.\n", folder);
        fflush(stdout);
        free(absolute);
        return 1;
    }
    g_strlcpy(opts->workdir, absolute, sizeof(opts->workdir));
    free(absolute);
    return 0;
}

/* An empty log folder would be read as the file-system root by one
 * process and as the working folder by another. */
static bool option_log_folder(const char *folder)
{
    if (*folder != '\0') {
        option_replace_string(&qorb_log_path, folder);
        return true;
    }
    fprintf(stderr, "zv_am: option -g: the log folder is empty\n");
    return false;
}

/* A relative settings file is the caller's, named from the folder the
 * command was given in: the daemon changes into its working folder before
 * it reads it.  A file named here must be there. */
static bool option_settings_file(const char *path)
{
    if (*path == '\0') {
        fprintf(stderr, "zv_am: option -f: the settings file is empty\n");
        return false;
    }
    if (*path == '/') {
        option_replace_string(&qorb_ini_file, path);
    } else {
        char *cwd = g_get_current_dir();
        char *absolute = g_build_filename(cwd, path, NULL);
        g_free(cwd);
        g_free(qorb_ini_file);
        qorb_ini_file = absolute;
    }
    qorb_ini_file_required = true;
    return true;
}

/* The options whose argument is a number, and where it goes. */
static int *option_number_slot(int opt)
{
    switch (opt) {
    case 'v': return &debug_level;
    case 'P': return &qorb_running_platform;
    case 'L': return &qorb_mem_limit;
    case 'M': return &qorb_log_file_MB;
    case 'c': return &qorb_log_file_count;
    case 'q': return &qorb_log_queue_size;
    default: return NULL;
    }
}

int qorb_main_parse_options(int argc, char **argv, qorb_main_options *opts)
{
    int c;

    optind = 0;   /* full reset: tests parse more than one command line */
    while ((c = getopt(argc, argv, QORB_OPTSTRING)) != -1) {
        int *slot = option_number_slot(c);
        if (slot != NULL && !option_number(c, optarg, slot)) {
            qorb_main_usage();
            return 1;
        }
        switch (c) {
        case 'v':
            apply_debug_level();
            break;
        case 'd':
            if (option_workdir(optarg, opts) != 0)
                return 1;
            break;
        case 'P':
        case 'L':
            break;
        case 'n':
            opts->foreground = true;
            break;
        case 'f':
            if (!option_settings_file(optarg))
                return 1;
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
            return qorb_main_print_states(opts->workdir);
        case 'o':
            parse_main_settings(optarg);
            break;
        case 'g':
            if (!option_log_folder(optarg)) {
                qorb_main_usage();
                return 1;
            }
            break;
        case 'M':
            log_MB_check();
            break;
        case 'c':
            log_count_check();
            break;
        case 'q':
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

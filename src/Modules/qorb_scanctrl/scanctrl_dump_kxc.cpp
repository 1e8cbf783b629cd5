/* Debugging dump of an engine handle's configuration to standard output.
 * Nothing in the module calls it; it consumes (quits) the handle. */
#include <stdio.h>

#include "qorb_log.h"
#include "scanctrl_am_config.h"

// Signature shared by the engine's indexed name getters (handle, index, buffer, buffer size), so
// that one loop can serve all three name lists.
typedef int (*kxc_name_getter)(KXHANDLE, int, char *, size_t);

// Prints one list on a single line by asking the getter for index 0, 1, 2 and so on until it
// answers KX_RC_NOT_FOUND. Any other nonzero code prints the failure text on its own line and
// returns -1, which makes the caller stop the whole dump. An empty list prints the title with
// nothing after the colon.
static int dump_names(KXHANDLE h, const char *title, kxc_name_getter get, const char *failure)
{
    printf("[KXC]%s :", title);
    char name[KX_VIRUS_NAME_MAX];
    for (int i = 0;; i++) {
        // Passing the buffer's size lets the getter keep within KX_VIRUS_NAME_MAX.
        int rc = get(h, i, name, sizeof name);
        if (rc == KX_RC_NOT_FOUND)
            break;
        if (rc != 0) {
            printf("\n%s\n", failure);
            return -1;
        }
        printf(" %s", name);
    }
    printf("\n");
    return 0;
}

// Any nonzero value, not only 1, reads as "enable".
static const char *on_off(int v) { return v ? "enable" : "disable"; }

static void section(const char *name)
{
    printf("[KXC]===================== [%s] =====================\n", name);
}

// Reads the greyware mask first and then each table row in order. It returns -1 at the first
// failing KXGetConfig, so the caller skips every later section.
static int dump_config(KXHANDLE h)
{
    static const struct { uint32_t id; const char *label; } rows[] = {
        {KXCFG_PRODUCT_ID, "Product ID"},
        {KXCFG_PETRAP_SENSITIVITY, "PE trap sensitivity"},
        {KXCFG_PTN_OPTION_FLAG, "Pattern option"},
        {KXCFG_MAILTRAP_FLAG, "Mail trap"},
        {KXCFG_AGGRESSIVE_FLAG, "Aggressive flag"},
        {KXCFG_SILENT_PTN_REPORT, "Silent pattern report"},
    };
    uint32_t grey = 0;
    if (KXGetConfig(h, KXCFG_GREY_FLAG, &grey, NULL) != 0) {
        printf("[KXC]KXGetConfig() failed. exit.\n");
        return -1;
    }
    // Spyware shows as enabled whenever any bit of the grey mask is set.
    printf("[KXC]Spyware : %s\n", on_off(grey != 0));
    printf("[KXC]Greyware : 0x%X\n", grey);
    static const char *cats[] = {"spyware", "adware", "dialer", "hacktool", "joke", "remote access", "password cracker"};
    // Bit i of the mask maps to cats[i]. For example, mask 0x5 sets bits 0 and 2, so spyware and
    // dialer print enable and the other five print disable. Bits above 6 appear only in the hex
    // line.
    for (int i = 0; i < 7; i++)
        printf("[KXC]  %s : %s\n", cats[i], on_off(grey & (1u << i)));
    for (const auto &row : rows) {
        uint32_t v = 0;
        if (KXGetConfig(h, row.id, &v, NULL) != 0) {
            printf("[KXC]KXGetConfig() failed. exit.\n");
            return -1;
        }
        printf("[KXC]%s : %u\n", row.label, v);
    }
    return 0;
}

// Prints the sections in a fixed order. A failing name list or config read returns -1 at once,
// before KXQuit is reached. On success, stdout is flushed before the quit.
extern "C" int scanctrl_dump_kxc(KXHANDLE h)
{
    QORB_LOG(QORB_LOG_ERR, "dump_kxc() test: ACTIVE_SCAN");
    uint32_t v[4] = {0, 0, 0, 0};
    section("Version");
    KXGetVersion(v);
    printf("[KXC]KXAPI Version : %u.%u.%u.%u\n", v[0], v[1], v[2], v[3]);
    section("Ext");
    if (dump_names(h, "ArchProcessExtName", KXGetArchProcessExtName, "[KXC]KXGetArchProcessExtName() failed. exit.") != 0 ||
        dump_names(h, "ProcessExtName", KXGetProcessExtName, "[KXC]KXGetProcessExtName() failed. exit.") != 0 ||
        dump_names(h, "SpywareExcludeName", KXGetSpywareExcludeName, "[KXC]KXGetSpywareExcludeName() failed. exit.") != 0)
        return -1;
    section("Flags");
    static const struct { const char *name; int (*get)(KXHANDLE); } flags[] = {
        {"ActiveScan", KXGetActiveScanFlag}, {"BackupEncode", KXGetBackupEncodeFlag},
        {"CleanBackup", KXGetCleanBackupFlag}, {"CleanZip", KXGetCleanZipFlag},
        {"Decode", KXGetDecodeFlag}, {"EncryptTempFile", KXGetEncryptTempFileFlag},
        {"ExpandLite", KXGetExpandLiteFlag}, {"ExtractAmg", KXGetExtractAmgFlag},
        {"ExtractArchive", KXGetExtractArchiveFlag}, {"KeepDecompressFile", KXGetKeepDecompressFileFlag},
        {"Log", KXGetLogFlag}, {"ProcessAllFile", KXGetProcessAllFileFlag},
        {"ProcessAllFileInArc", KXGetProcessAllFileInArcFlag}, {"RedAlert", KXGetRedAlertFlag},
        {"ScanBP", KXGetScanBPFlag}, {"ScanMemory", KXGetScanMemoryFlag},
        {"SmartDecompress", KXGetSmartDecompressFlag}, {"Vorlisk", KXGetVorliskFlag},
        {"ScanMacro", KXGetScanMacroFlag}, {"StripMacro", KXGetStripMacroFlag},
    };
    for (const auto &f : flags)
        printf("[KXC]%s : %d\n", f.name, f.get(h));
    section("Scan Layers");
    printf("[KXC]Decompress layer : %d\n", KXGetDecompressLayer(h));
    printf("[KXC]Msg layer : %d\n", KXGetMsgScanLayer(h));
    printf("[KXC]OLE layer : %d\n", KXGetOleEmbedScanLayer(h));
    printf("[KXC]RTF layer : %d\n", KXGetRtfScanLayer(h));
    section("Config");
    if (dump_config(h) != 0)
        return -1;
    section("Path");
    // One buffer of KX_BACKUP_NAME_MAX serves all three path queries, so each path is printed
    // before the next query overwrites it.
    char path[KX_BACKUP_NAME_MAX];
    KXGetPatternPath(h, path, sizeof path);
    // The default path is printed as a fixed "."; the path getters' return codes are not checked.
    printf("[KXC]Default path : .\n[KXC]Pattern path : %s\n", path);
    KXGetVirusHospitalPath(h, path, sizeof path);
    printf("[KXC]Hospital path : %s\n", path);
    KXGetTempPath(h, path, sizeof path);
    printf("[KXC]Temp path : %s\n", path);
    section("Limits");
    printf("[KXC]Extract file count : %d\n", KXGetExtractFileCountLimit(h));
    printf("[KXC]Extract file ratio : %d\n", KXGetExtractFileRatioLimit(h));
    printf("[KXC]Extract file size : %d\n", KXGetExtractFileSizeLimit(h));
    section("Others");
    printf("[KXC]Heuristic level : %d\n", KXGetHeuristicLevel(h));
    printf("[KXC]Memory decompress size : %d\n", KXGetMemoryDecompressSize(h));
    section("Action");
    static const char *actions[] = {"UNCHANGE (take no action)", "RENAME", "MOVE", "CLEAN", "DELETE", "ASK"};
    int a = KXGetVirusAction(h);
    // Values outside 0..5 print UNKNOWN instead of indexing past the six-entry table.
    printf("[KXC]Action %s\n", a >= 0 && a <= 5 ? actions[a] : "UNKNOWN");
    section("Others");
    int32_t count = 0;
    KXGetVirusCount(h, &count);
    printf("[KXC]KXAPI can detect %d virus.\n", count);
    fflush(stdout);
    KXQuit(h);
    return 0;
}

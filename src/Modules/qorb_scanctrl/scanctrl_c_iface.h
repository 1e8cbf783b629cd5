/* Versions of the scanning libraries, kept in "engines.xml". */
#ifndef SCANCTRL_C_IFACE_H
#define SCANCTRL_C_IFACE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SCANCTRL_ENGINES_XML "engines.xml"

/* Records the advanced scan engine's version text under "liburvo.so". */
void SetScanEngineVersion(const char *version);
/* Refreshes the prevalence library's version and rewrites the "version"
 * attribute of every known library in "engines.xml". */
void WriteEngineVersions(void);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_C_IFACE_H */

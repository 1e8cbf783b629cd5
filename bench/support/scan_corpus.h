/* What the scan benchmarks share to build a corpus of files and set a
 * scanner against clamscan on it: the standard test file, signatures as
 * hex, where the build's programs are, file sizes and clamscan's verdicts. */
#ifndef QORB_BENCH_SCAN_CORPUS_H
#define QORB_BENCH_SCAN_CORPUS_H

#include <stddef.h>

#include <random>
#include <string>
#include <vector>

namespace qorbbench {

/* The standard anti-malware test file, which every scanner flags. */
inline constexpr char EICAR[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

/* bytes as lower-case hex, as signature databases hold them. */
std::string Hex(const std::string &bytes);

/* The build tree this benchmark runs from (its programs are in bin, its
 * libraries in lib); ".." when the program cannot find itself. */
std::string BuildDir();

/* Where clamscan is installed; empty when it is not. */
std::string Clamscan();

/* The number in the environment variable, when it is a positive number;
 * otherwise fallback. */
size_t CountFromEnv(const char *variable, size_t fallback);

/* A file size from 1 KB to 1 MB, spread evenly over the sizes' logarithm. */
size_t LogSpreadSize(std::mt19937_64 &rng);

/* count signatures of 20 to 32 bytes, every other one printable and the
 * rest of any byte, as a large pattern set holds them. */
std::vector<std::string> Signatures(size_t count, std::mt19937_64 &rng);

/* Writes the signatures, named "Bench.Sig<index>", as an engine pattern
 * file (made by the build's urvo-pattern with the given version) and as a
 * clamscan database (one body signature at any offset each, and the
 * standard test file at the start of a file); false with the reason on
 * standard error when either cannot be made. */
bool WriteSignatureSets(const std::vector<std::string> &sigs, const std::string &pattern_file,
                        const std::string &clamscan_database, int version);

/* Whether a line of clamscan's output reports a file it flagged. */
bool ClamscanFound(const std::string &line);

} // namespace qorbbench

#endif

/* A small corpus of files with known verdicts, and the pattern family that
 * finds them, for the whole-path tests. */
#ifndef CORPUS_FIXTURE_H
#define CORPUS_FIXTURE_H

#include <string>
#include <vector>

#include "engine_fixture.h"

namespace enginetest {

const std::string CORPUS_SIG = "QORB-CORPUS-SIG-0001";

/* The signature lines of the corpus, as urvo-pattern reads them. */
inline std::string CorpusSignatureList()
{
    return "# corpus signatures\n"
           "Corpus.A\t" + HexOf(CORPUS_SIG) + "\ttype=Virus\taction=3,2\n"
           "PACP_UPX\t" + HexOf("PACKED-BY-UPX") + "\ttype=Packer\n"
           "GenericMac_W97M\t" + HexOf("WORD-MACRO-VIRUS") + "\ttype=Other\n"
           "Heur.Level2\t" + HexOf("HEURISTIC-TWO") + "\tlevel=2\n";
}

/* The same family written directly. */
inline std::string CorpusPattern()
{
    return Sig("Corpus.A", CORPUS_SIG, "type=Virus action=3,2") + Sig("PACP_UPX", "PACKED-BY-UPX", "type=Packer") +
           Sig("GenericMac_W97M", "WORD-MACRO-VIRUS", "type=Other") + Sig("Heur.Level2", "HEURISTIC-TWO", "level=2");
}

inline std::string Straddling(size_t boundary, const std::string &sig)
{
    std::string data(boundary + 1000, 'c');
    data.replace(boundary - sig.size() / 2, sig.size(), sig);
    return data;
}

/* Writes the corpus under dir: name and content of each file. */
inline std::vector<std::pair<std::string, std::string>> CorpusFiles()
{
    std::string inner = ZipOf({{"test.com", EICAR, ""}});
    return {
        {"clean.txt", "nothing to see here\n"},
        {"empty.dat", ""},
        {"eicar.com", EICAR},
        {"sig64k.bin", Straddling(65536, CORPUS_SIG)},
        {"sig1m.bin", Straddling(1 << 20, CORPUS_SIG)},
        {"packed.exe", "MZ PACKED-BY-UPX"},
        {"macro.doc", "WORD-MACRO-VIRUS"},
        {"heur.bin", "xx HEURISTIC-TWO xx"},
        {"nested.zip", ZipOf({{"readme.txt", "hi", ""}, {"inner.zip", inner, ""}})},
        {"locked.zip", ZipOf({{"secret.txt", "hidden", "pw"}})},
    };
}

}  // namespace enginetest

#endif /* CORPUS_FIXTURE_H */

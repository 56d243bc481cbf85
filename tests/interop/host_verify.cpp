/*
 * Turns the text around a verification run into values a test can compare. Tab-separated tables of
 * expected verdicts become rows keyed by column name, and the manifest's content column becomes
 * command-line arguments, with digests and inline texts written to temporary files first. The
 * printed report of a run is then read line by line into one record per signer, in short words
 * such as "match" or "broken". No state is kept between calls; only the report reader remembers,
 * while it runs, which signer and which kind of time stamp it is in.
 */
#include "host_verify.h"

#include "common/tools.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace interop {

namespace {

// Empty cells in the middle are kept, but an empty one after a final separator is not: "a", tab,
// tab, "b" gives three cells, while "a", tab gives one.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);)
        out.push_back(part);
    return out;
}

std::string FromBase64(const std::string& text)
{
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the padding as data, so it is taken off again: a 32-byte digest has
    // 44 characters with one "=", decodes to 33 and is cut to 32. Text that is not Base64 gives a
    // negative count and an empty result.
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++pad;
    out.resize(n < 0 ? 0 : static_cast<size_t>(n) - pad);
    return out;
}

// A missing label and a label without a value both give "", so a caller can take a non-empty
// result as proof that the line is the one it wants.
std::string After(const std::string& line, const char* label)
{
    const size_t at = line.find(label);
    if (at == std::string::npos)
        return "";
    const size_t value = line.find_first_not_of(' ', at + std::strlen(label));
    return value == std::string::npos ? "" : line.substr(value);
}

}  // namespace

std::vector<TableRow> ReadTable(const std::string& file)
{
    std::vector<TableRow> rows;
    std::ifstream in(file);
    std::vector<std::string> header;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> cells = Split(line, '\t');
        // The first line that is neither blank nor a "#" comment names the columns and does not
        // become a row.
        if (header.empty()) {
            header = cells;
            continue;
        }
        TableRow row;
        // A line shorter than the header leaves its last columns out of the row, and cells beyond
        // the header are dropped.
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

std::map<std::string, TableRow> ReadVerdicts(const std::string& file)
{
    std::map<std::string, TableRow> rows;
    // If a path occurs twice, the later row replaces the earlier one.
    for (TableRow& row : ReadTable(file))
        rows[row["path"]] = row;
    return rows;
}

// Worth asking before ContentArgs, which has no case for these words and would turn a column
// starting with them into the path dir/none.
bool IsProbeOnly(const std::string& column)
{
    return column.find("none supplied") != std::string::npos;
}

std::vector<std::string> ContentArgs(const std::string& dir, const std::string& column,
                                     const std::string& name)
{
    // Content embedded in the signature needs no argument.
    if (column.empty() || column == "-")
        return {};
    // The two special forms have to be recognised before the last line, which takes whatever is
    // left for a path.
    if (column.rfind("digest-only:", 0) == 0) {
        std::stringstream in(column.substr(std::strlen("digest-only:")));
        std::string alg, b64;
        in >> alg >> b64;
        // The manifest's "SHA256" is passed on as "sha256". The cast to unsigned char is needed
        // because tolower is undefined for negative values.
        for (char& c : alg)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return {"--digest-file", tarntest::WriteTempFile(name + ".digest", FromBase64(b64)),
                "--digest-alg", alg};
    }
    const size_t inl = column.find("inline");
    if (inl != std::string::npos) {
        // For inline: "abc" the colon, blank and opening quote are skipped, and the text runs up
        // to the closing quote, giving abc.
        const size_t start = column.find_first_not_of(":\" ", inl + std::strlen("inline"));
        const size_t end = column.find('"', start);
        return {"--content",
                tarntest::WriteTempFile(name + ".content", column.substr(start, end - start))};
    }
    // Anything after the first blank is a remark and not part of the path; without a blank the
    // whole column is used.
    return {"--content", dir + "/" + column.substr(0, column.find(' '))};
}

std::vector<SignerVerdict> VerdictsOf(const std::string& out)
{
    std::vector<SignerVerdict> signers;
    std::istringstream in(out);
    // Needed because archive and signature time stamps both print a line labelled "    imprint:";
    // the flag decides which of the two results it goes to.
    bool inArchive = false;  // the lines of an archive time stamp's block
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Signer ", 0) == 0) {
            signers.emplace_back();
            inArchive = false;
            continue;
        }
        // Lines before the first signer belong to no record, and back() below needs one to exist.
        if (signers.empty())
            continue;
        SignerVerdict& s = signers.back();
        std::string v;
        if (line.rfind("  Archive time stamp", 0) == 0) {
            inArchive = true;
            if (line.find("NOT VERIFIED") != std::string::npos)
                s.archives.push_back("not verified");
            else
                s.archives.emplace_back();
            continue;
        }
        // An ordinary time stamp ends the archive block, so the lines after it count for the
        // signer again.
        if (line.rfind("  Time stamp", 0) == 0)
            inArchive = false;
        if (inArchive) {
            std::string& a = s.archives.back();
            if (!(v = After(line, "    hash index:")).empty()) {
                std::istringstream words(v);
                std::string version, alg, certs, crls, unsignedValues, word;
                words >> version;
                if (version.rfind("v", 0) == 0) {
                    words >> alg >> certs >> word >> crls >> word >> unsignedValues;
                    // This assigns, while the imprint and verdict lines append, so the hash index
                    // has to come first in a block. A value starting "v3: sha256 2 certs 1 crls 4"
                    // loses the colon and gives "v3 2/1/4" plus one ending. The endings are tried
                    // in order, so of several missing entries the certificate is the one named.
                    a = version.substr(0, version.size() - 1) + " " + certs + "/" + crls + "/" +
                        unsignedValues +
                        (v.find("; not checked") != std::string::npos       ? " unchecked"
                         : v.find("every entry found") != std::string::npos ? " found"
                         : v.find("certificate entry NOT FOUND") != std::string::npos
                             ? " cert-missing"
                         : v.find("crl entry NOT FOUND") != std::string::npos ? " crl-missing"
                         : v.find("unsigned-value entry NOT FOUND") != std::string::npos
                             ? " unsigned-missing"
                             : " invalid");
                } else {
                    a = "none";
                }
            } else if (!(v = After(line, "    imprint:")).empty()) {
                a += v.rfind("matches", 0) == 0          ? " match"
                     : v.rfind("DOES NOT MATCH", 0) == 0 ? " differs"
                                                         : " -";
            } else if (!(v = After(line, "    verdict:")).empty()) {
                a += v.rfind("valid", 0) == 0         ? " valid"
                     : v.rfind("not checked", 0) == 0 ? " unchecked"
                                                      : " invalid";
            }
            continue;
        }
        if (!(v = After(line, "  Signature value:")).empty()) {
            // Wording that is not known is kept as it stands, so a failed comparison shows what
            // was really printed.
            s.signatureValue = v.rfind("intact", 0) == 0   ? "intact"
                               : v.rfind("BROKEN", 0) == 0 ? "broken"
                                                           : v;
        } else if (!(v = After(line, "  Message digest:")).empty()) {
            s.messageDigest = v.rfind("matches", 0) == 0          ? "match"
                              : v.rfind("DOES NOT MATCH", 0) == 0 ? "differs"
                                                                  : v;
        } else if (!(v = After(line, "  Signing certificate:")).empty()) {
            s.signingCertificate = v.rfind("matches", 0) == 0          ? "match"
                                   : v.rfind("no attribute", 0) == 0   ? "none"
                                   : v.rfind("none", 0) == 0           ? "none"
                                   : v.rfind("not checked", 0) == 0    ? "unchecked"
                                   : v.rfind("DOES NOT MATCH", 0) == 0 ? "differs"
                                   : v.rfind("INVALID", 0) == 0        ? "invalid"
                                                                       : v;
        } else if (!(v = After(line, "    token signature:")).empty()) {
            // The worst of the signer's tokens: one that does not hold wins.
            const std::string one = v.rfind("intact (", 0) == 0      ? "intact"
                                    : v.rfind("not checked", 0) == 0 ? "unchecked"
                                    : v.rfind("BROKEN", 0) == 0      ? "broken"
                                    : v.rfind("intact; ", 0) == 0    ? "ess"
                                    : v.rfind("INVALID", 0) == 0     ? "invalid"
                                                                     : v;
            // The value is replaced only while it is "-" or "intact", so the first other result
            // sticks: intact, broken, intact ends as broken.
            s.tokenSignature =
                s.tokenSignature == "-" || s.tokenSignature == "intact" ? one : s.tokenSignature;
        } else if (!(v = After(line, "    imprint:")).empty()) {
            const std::string one = v.rfind("matches", 0) == 0          ? "match"
                                    : v.rfind("DOES NOT MATCH", 0) == 0 ? "differs"
                                                                        : v;
            // The same rule holds for imprints: once one is not "match", later stamps of this
            // signer cannot cover it up.
            s.imprint = s.imprint == "-" || s.imprint == "match" ? one : s.imprint;
        }
    }
    return signers;
}

}  // namespace interop

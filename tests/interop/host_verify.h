#pragma once
// Running tarn-verify over the samples of MANIFEST.tsv and reading what it
// printed: the command-line arguments that hand it the content a row names,
// the verdicts of each signer's block, and the tab-separated tables of
// expected verdicts that live beside the samples' tests.
#include <map>
#include <string>
#include <vector>

namespace interop {

// One line of a tab-separated table, by the header's column names.
using TableRow = std::map<std::string, std::string>;

// Every line of `file` that is neither empty nor a '#' comment; the first
// such line names the columns. Empty when the file cannot be read.
std::vector<TableRow> ReadTable(const std::string& file);
// The same rows by their `path` column.
std::map<std::string, TableRow> ReadVerdicts(const std::string& file);

// The manifest's `detached_content_path` says no content came with the
// sample, only a probe ("none supplied ... (probe: inline "Hello World"
// verifies)"): such a sample is run once with the probe and once without.
bool IsProbeOnly(const std::string& column);

// The arguments after --in that give tarn-verify the content the manifest
// names: nothing for embedded content, --content FILE for a file of the
// sample set or inline bytes (the probe's included), or the digest as a
// file with its algorithm. Files it writes are named after `name`.
std::vector<std::string> ContentArgs(const std::string& dir, const std::string& column,
                                     const std::string& name);

// What tarn-verify printed for one signer, in the verdict tables' words.
struct SignerVerdict
{
    std::string signatureValue;  // intact | broken | the text printed
    std::string messageDigest;   // match | differs | the text printed
    // The worst of the signature time stamps' imprints: - | match | differs.
    std::string imprint = "-";
    std::string signingCertificate;  // match | none | unchecked | differs | invalid
    // The worst of the signature time stamps' tokens: - | intact | unchecked
    // | broken | ess | invalid.
    std::string tokenSignature = "-";
    // Each archive time stamp in the order printed: "v<version> <certs>/<crls>/<unsigned>
    // <entries> <imprint> <verdict>", e.g. "v3 5/2/1 found match valid"; "not verified"
    // for one the host does not judge.
    std::vector<std::string> archives;
};

// The signers' blocks of tarn-verify's standard output, in order.
std::vector<SignerVerdict> VerdictsOf(const std::string& out);

}  // namespace interop

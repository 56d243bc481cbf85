// A host of one file that runs a single validation block against an
// install (install_test.sh builds it like main.cpp): the signature
// acceptance block's helpers, then the format checking block over signed
// data without signers, which must fail with its format failure. Built
// from the installed headers only (every block's header is included), so
// a block header that is not installed, includes an internal header or
// names a member the library does not export fails its build. Prints "hosted" when every answer was
// right.
#include <velcor/CadesBasicBlocks.h>
#include <velcor/CadesSignatureAcceptanceValidationBlock.h>
#include <velcor/FormatCheckingReport.h>
#include <velcor/RevocationFreshnessCheckerBlock.h>
#include <velcor/SignedCades.h>
#include <velcor/TimeStampValidationBlock.h>
#include <velcor/ValidationBlock.h>
#include <velcor/Velcor.h>
#include <velcor/X509CertificateValidationBlock.h>

#include <cstdio>
#include <cstring>

int main()
{
    using VelcorLib::CadesSignatureAcceptanceValidationBlock;
    using VelcorLib::ValidationBlockReport;
    if (Velcor_Initialize(0) != 1)
        return 1;
    const int sha256 = 672, sha1WithRsa = 65, rsaEncryption = 6, bits = 2048;
    if (CadesSignatureAcceptanceValidationBlock::IsValidHashAlgorithm(sha256) != 1 ||
        CadesSignatureAcceptanceValidationBlock::IsValidSignatureAlgorithm(sha1WithRsa) != 0 ||
        CadesSignatureAcceptanceValidationBlock::IsValidSignatureAlgorithm(rsaEncryption) != 0 ||
        CadesSignatureAcceptanceValidationBlock::IsValidSignatureKeyLength(bits) != 1)
        return 2;

    VelcorLib::SignedCades empty;
    VelcorLib::CadesFormatCheckingBlock block;
    block.SetSignedCades(&empty);
    VelcorLib::ValidationBlock& base = block;
    base.Process();
    const VelcorLib::FormatCheckingReport& report = block.GetFormatCheckingReport();
    const bool failed =
        report.GetStatusIndication() == ValidationBlockReport::repFailed &&
        report.GetSubStatusIndication() == ValidationBlockReport::repFormatFailure &&
        std::strcmp(report.GetFailureReason().c_str(), "No signatures.") == 0;
    Velcor_Uninitialize();
    if (!failed)
        return 3;
    std::puts("hosted");
    return 0;
}

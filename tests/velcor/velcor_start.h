#pragma once
// What the velcor tests need of the library's start-up: Velcor_Initialize,
// which loads the "default" and "legacy" providers (PKCS#12 files in the old
// encryptions), our own OIDs and the extension methods (QC statements).
// Process-wide, so each scenario that depends on it calls it first; repeated
// calls are harmless.
namespace tarntest {

void StartVelcorForTests();

}  // namespace tarntest

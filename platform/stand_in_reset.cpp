#include "platform/StandInControl.h"

#include "platform/certstore/CertStoreControl.h"
#include "platform/crypt/CryptControl.h"
#include "platform/internet/InternetControl.h"
#include "platform/registry/RegistryControl.h"

namespace tarnwin::control {

void Reset()
{
    ResetInternet();
    ResetCertStores();
    ResetCrypt();
    ResetRegistry();
}

}  // namespace tarnwin::control

// The key provider's last error turned into the code a signing operation
// throws.
#include "key_error_map.h"

#include "platform/kernel/kernel.h"

namespace VelcorLib {
namespace cms {

namespace {

// The provider codes, as the platform layer and the key stand-ins set them.
constexpr uint32_t kBadAlgId = 0x80090008;         // NTE_BAD_ALGID
constexpr uint32_t kUnknownAlgo = 0x80091002;      // CRYPT_E_UNKNOWN_ALGO
constexpr uint32_t kPermission = 0x80090010;       // NTE_PERM
constexpr uint32_t kInvalidChv = 0x8010002A;       // SCARD_E_INVALID_CHV
constexpr uint32_t kChvBlocked = 0x8010006C;       // SCARD_W_CHV_BLOCKED
constexpr uint32_t kCancelledByUser = 0x8010006E;  // SCARD_W_CANCELLED_BY_USER

constexpr int kErrAlgorithm = 113;
constexpr int kErrPinBlocked = 129;
constexpr int kErrCancelled = 128;
constexpr int kErrWrongPin = 130;
constexpr int kErrSignFailed = 125;

}  // namespace

int KeyErrorCode(uint32_t lastError)
{
    switch (lastError) {
    case kBadAlgId:
    case kUnknownAlgo:
        return kErrAlgorithm;
    case kPermission:
    case kInvalidChv:
        return kErrWrongPin;
    case kChvBlocked:
        return kErrPinBlocked;
    case kCancelledByUser:
        return kErrCancelled;
    default:
        return kErrSignFailed;
    }
}

int CurrentKeyErrorCode()
{
    return KeyErrorCode(static_cast<uint32_t>(tarnwin::GetLastError()));
}

}  // namespace cms
}  // namespace VelcorLib

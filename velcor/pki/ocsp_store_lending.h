#pragma once
// Lending a trust store to OCSP sources that have none, and taking it back
// from exactly those. Internal.
#include <algorithm>
#include <vector>

#include <velcor/X509OcspClient.h>

namespace VelcorLib {

// store non-null: every source without a store of its own (or holding one
// this lender gave it) receives `store`. store null: the sources that
// received one give it back; the others keep theirs.
inline void LendTrustStore(X509OcspClient *source, X509Store *store,
                           std::vector<X509OcspClient *> &lentTo) {
  if (source == nullptr)
    return;
  const auto lent = std::find(lentTo.begin(), lentTo.end(), source);
  if (store == nullptr) {
    if (lent != lentTo.end()) {
      source->SetTrustStore(nullptr);
      lentTo.erase(lent);
    }
    return;
  }
  if (lent != lentTo.end()) {
    source->SetTrustStore(store);
    return;
  }
  if (source->GetTrustStore() != nullptr)
    return;
  lentTo.reserve(lentTo.size() + 1); // may throw before the source changes
  source->SetTrustStore(store);
  lentTo.push_back(source);
}

} // namespace VelcorLib

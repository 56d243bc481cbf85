#pragma once
// An owning handle for the support layer's name items.
#include <memory>

#include "support/tarn_x509name.h"

namespace clientkit {

struct NameItemsFree
{
    void operator()(TARN_X509Name_Item** items) const noexcept { TARN_X509Name_FreeItems(items); }
};
using NameItems = std::unique_ptr<TARN_X509Name_Item*, NameItemsFree>;

}  // namespace clientkit

// A SoftHSM2 token made for one test: its own token folder and
// configuration file, initialised with softhsm2-util, holding the test
// PKI's leafA key (label "key", id 01, user PIN kUserPin).
#pragma once

#include <string>

namespace velcortest {

class SoftHsmToken
{
public:
    static constexpr const char* kUserPin = "1234";

    // Makes the token `label`. SoftHSM2 reads its configuration file from
    // SOFTHSM2_CONF when a process initialises it; the file is handed to
    // softhsm2-util on its command line and set for this process, whose
    // test cases each run in a process of their own. Fails the calling test
    // when softhsm2-util fails.
    explicit SoftHsmToken(const std::string& label);
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    // The slot SoftHSM2 gave the token, as softhsm2-util reported it.
    unsigned long SlotId() const { return m_slot; }
    // The key's PKCS#11 URI, by token label and object label.
    std::string KeyUri() const;
    // The key by SoftHSM2's own slot id and the object id, as libp11 reads
    // it ("slot_<decimal>-id_<hex>"). Through p11-kit's proxy module the
    // token sits under another slot id, so only SoftHSM2's own module finds
    // the key this way.
    std::string SlotKeyId() const;

private:
    std::string m_dir;
    std::string m_label;
    unsigned long m_slot = 0;
};

}  // namespace velcortest

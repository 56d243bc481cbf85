#pragma once
// What the Smart Card stand-in reads of the registry (hidden; never
// exported): the Calais database of known cards.
#include <string>
#include <vector>

namespace tarnwin::registry {

// The names of the subkeys of `path` in the order they were made; empty
// for a missing key.
std::vector<std::u16string> SubkeyNames(const std::u16string& path);
// A value's bytes; false when the key or value is missing.
bool ReadValue(const std::u16string& path, const std::u16string& name, unsigned long& type,
               std::vector<unsigned char>& bytes);

}  // namespace tarnwin::registry

#pragma once

#include <string>

// The utility's texts from its bundle's string tables; a key without a
// translation stands for itself.
std::string TidyhandLocalized(const std::string& key);

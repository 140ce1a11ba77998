// The fuzz targets the corpus replay program holds: each target's entry point,
// renamed from LLVMFuzzerTestOneInput so that all of them link into one program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzEntry {
    std::string name;
    int (*testOneInput)(const std::uint8_t* data, std::size_t size);
};

const std::vector<FuzzEntry>& fuzzEntries();

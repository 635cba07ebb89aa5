// libFuzzer target: any bytes as a .pptx, through the archive and the package reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DoredizAgent/Presentation/OOXMLPackage.h"
#include "DoredizAgent/Presentation/ZipArchive.h"

using dorediz::agent::OOXMLPackage;
using dorediz::agent::ZipArchive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        // Bytes that are no archive end here with a ZipError, which the outer catch takes as a
        // normal refusal.
        const ZipArchive zip(std::move(bytes));
        for (const std::string& name : zip.names()) {
            if (!zip.contains(name) || !zip.size(name)) {
                __builtin_trap();
            }
            // The inner try keeps one unreadable member from ending the loop, so the names after
            // it are still read.
            try {
                const std::string member = zip.read(name);
                // A read that succeeds must give exactly the number of bytes the archive reported
                // for that name.
                if (static_cast<std::int64_t>(member.size()) != *zip.size(name)) {
                    __builtin_trap();
                }
            } catch (const ZipArchive::ZipError&) {
            }
        }
        OOXMLPackage package(zip, 1 << 22);
        for (const std::string& name : zip.names()) {
            (void)package.xml(name);
            // Targets come from the input, so they may name a part the archive does not hold.
            for (const auto& entry : package.rels(name).entries) {
                (void)package.xml(entry.target);
            }
        }
        // The budget of 4194304 may be used up to zero by all the reads above together, but never
        // overdrawn.
        if (package.remainingBudget() < 0) {
            __builtin_trap();
        }
    } catch (const ZipArchive::ZipError&) {
    }
    return 0;
}

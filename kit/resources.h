#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the kit reads its skin from: the skin package when one is open, else files on
// disk under the same relative paths (relative to the working directory).
namespace tolvane {

// The package linked into the program at build time.
const uint8_t* KitEmbeddedSkinPackageData();
size_t KitEmbeddedSkinPackageSize();

// Opens the process's skin package over `data` (not copied; must outlive it). Any open
// package is closed first. False, with no package open, when the bytes are no zip.
bool KitOpenSkinPackage(const uint8_t* data, size_t size);
void KitCloseSkinPackage();
bool KitSkinPackageOpen();

// Reads `path` (case ignored and '\' = '/' inside the package) from the package, or from
// disk when no package is open. False when it is absent.
bool KitReadSkinPackageEntry(const std::string& path, std::vector<uint8_t>* out);

// The folder layouts are read from; a trailing '/' is added.
void KitSetResourceRoot(const std::string& path);
std::string KitResourceRoot();
// Reads a file given relative to the resource root ("basic/basic.xml").
bool KitReadResource(const std::string& relative, std::vector<uint8_t>* out);

}  // namespace tolvane

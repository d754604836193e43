// The block of bytes a line reader or writer works in: made without clearing, so its
// pages take memory only once bytes are put there, and the 1 MiB block a small file
// is read or written through costs only the pages that file fills.
#pragma once

#include <cstddef>
#include <memory>

struct ByteBlock {
  std::unique_ptr<char[]> Bytes;
  size_t Size = 0;
  char* data() const { return Bytes.get(); }
  size_t size() const { return Size; }
  char& operator[](size_t at) const { return Bytes[at]; }
};

// Gives the block `size` bytes, keeping its storage where it has that size already.
inline void SizeBlock(ByteBlock& block, size_t size) {
  if (block.Size == size) return;
  block.Bytes = std::make_unique_for_overwrite<char[]>(size);
  block.Size = size;
}

// SQLite's cache pages taken from one range of memory.
//
// A connection's page cache asks for each page on its own (about 4.3 KiB with
// its header) the first time it holds it, so a scan that reads a large table
// touches that much fresh memory a few kilobytes at a time, each page of it
// a fault. Given a range backed by large pages (platform::memory), the pages
// come from there instead: handed out in order from the range's start, and
// those given back handed out again first, so the part in use stays
// together and takes one fault per large page. Every other size, and every
// page once the range is full, comes from SQLite's own allocator as before.
//
// Memory given back stays with the range for later pages: it is not
// returned to the system, as most of what the heap frees is not either.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace common::sqlite {

// Makes SQLite take its cache pages from `range` for the rest of the
// process. Only before SQLite starts (its first connection in this
// process): false, with nothing changed, after that, or if it was done
// already, or if the range holds no page.
bool use_page_memory(std::span<std::byte> range);

// The bytes of the range handed out at least once; 0 without a range.
size_t page_memory_used();

// Once a burst of work has closed its connections: the slots given back at
// the end of the part in use leave it, and `discard` is called on each
// stretch whose memory may go back to the system (whatever those bytes hold
// afterwards, they are handed out again as new). Slots given back in the
// middle are handed out again lowest first, so the part in use shrinks
// towards the start.
void give_back_page_memory(const std::function<void(std::span<std::byte>)>& discard);

}  // namespace common::sqlite

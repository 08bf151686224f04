// The analysis sidecar's protocol, written once for both of its ends: the
// program in sidecar/ and its client, preparation::sidecar. One JSON request
// per line on the sidecar's standard input, {"protocol_version",
// "request_id", "method", "params"}; one reply per line on its standard
// output, {"protocol_version", "request_id", "ok", "result" | "error"}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common::sidecar_protocol {

inline constexpr uint64_t kVersion = 1;

// The methods.
inline constexpr std::string_view kHealth = "health";
inline constexpr std::string_view kExtractMetadataBatch = "extract_metadata_batch";
inline constexpr std::string_view kGenerateThumbnails = "generate_thumbnails";
inline constexpr std::string_view kLargePreview = "large_preview";
// Names the sidecar knows but answers as unsupported: the photo quality
// review runs in a helper of its own. The client keeps them off the slot
// that scans use.
inline constexpr std::string_view kQualityBatch = "quality_batch";
inline constexpr std::string_view kPortableQualityBatch = "portable_quality_batch";
inline constexpr std::string_view kVisualModelCapabilities = "visual_model_capabilities";

// The status of one item of an answer: a file's metadata is EXTRACTED,
// UNSUPPORTED or ERROR; a thumbnail of generate_thumbnails is READY,
// UNSUPPORTED or ERROR; a large_preview is one of those or TOO_LARGE. They are
// the protocol's words: the client maps them to its own stored states.
inline constexpr std::string_view kExtracted = "EXTRACTED";
inline constexpr std::string_view kReady = "READY";
inline constexpr std::string_view kUnsupported = "UNSUPPORTED";
inline constexpr std::string_view kError = "ERROR";
inline constexpr std::string_view kTooLarge = "TOO_LARGE";

// Items in one extract_metadata_batch or generate_thumbnails request.
inline constexpr size_t kMaxBatch = 8;
// The longest request line the sidecar reads; a longer one is refused.
inline constexpr size_t kMaxRequestLine = 16 * 1024 * 1024;
// Requests nest four levels at most; a deeper one is refused.
inline constexpr size_t kMaxNesting = 64;
// The largest reply is a large_preview of this many base64 characters.
inline constexpr size_t kMaxPreviewChars = 27'000'000;
// The longest reply line the client reads.
inline constexpr size_t kMaxReplyLine = 64 * 1024 * 1024;
static_assert(kMaxPreviewChars + 4096 < kMaxReplyLine);

}  // namespace common::sidecar_protocol

/*
 * Serves the page's built-in files from a Brotli-compressed table and builds the content security
 * policy for its documents. find_asset walks the fallback paths, decompresses the first entry
 * found, and types it by that entry's path. The type also marks HTML as a document that needs the
 * policy.
 */
#include "commands/assets.hpp"
#include "common/error.hpp"

#include <brotli/decode.h>

#include <fmt/format.h>

namespace commands {

std::string content_security_policy(std::string_view media_origin) {
  return fmt::format(
      "base-uri 'self'; default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; media-src 'self' blob:{}{}; connect-src 'self' {}; font-src 'self' data:; "
      "form-action 'none'; frame-src 'none'; object-src 'none'",
      media_origin.empty() ? "" : " ", media_origin, kCitySearchOrigin);
}

std::string_view content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // The extension is whatever follows the last dot, compared case-sensitively. "/logo.PNG", a path
  // with no dot, and "/a.b/file" (extension "b/file") all fall through to
  // application/octet-stream.
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

common::Result<std::string> decompress(const EmbeddedAsset& asset) {
  // The buffer is exactly served_size bytes. If the data decodes to more, the decoder cannot
  // finish; if it decodes to less, out_size comes back smaller. Either way the test below refuses
  // the entry.
  std::string out(asset.served_size, '\0');
  size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(asset.stored_size, asset.stored, &out_size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.served_size)
    return std::unexpected(fmt::format("asset {} could not be decompressed", asset.path));
  return out;
}

common::Result<ServedAsset> find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto lookup = [&](std::string_view p) -> const EmbeddedAsset* {
    for (const auto& asset : table)
      if (asset.path == p) return &asset;
    return nullptr;
  };
  // For "/review" the tries are "/review", "/review.html", "/review/index.html", then
  // "/index.html". So an unknown route gets the page document, and "asset not found" can only
  // happen when the table has no "/index.html".
  const std::string candidates[] = {std::string(path), std::string(path) + ".html",
                                    std::string(path) + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const EmbeddedAsset* asset = lookup(candidate);
    if (!asset) continue;
    // A found entry that fails to decompress ends the search with its error; later candidates are
    // not tried.
    auto bytes = decompress(*asset);
    NORVALE_TRY(bytes);
    // The type comes from the entry that answered, not from the requested path. A fallback to
    // "/index.html" is therefore served as HTML.
    std::string type(content_type_for(asset->path));
    bool document = type.starts_with("text/html");
    return ServedAsset{std::string(asset->path), std::move(type), std::move(*bytes), document};
  }
  return std::unexpected("asset not found");
}

}  // namespace commands

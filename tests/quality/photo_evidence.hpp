// In-memory evidence records for the similarity, ranking and classification
// rules: a sharp, ready pixel photo from one camera, changed per case.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "quality/types.hpp"

namespace quality_evidence {

using quality::apply::CaptureInstant;
using quality::apply::PhotoEvidence;
using quality::types::EvidenceKind;

// Descriptors of one picture; `shade` moves every value a little.
inline common::json::Value descriptor(double shade = 0) {
  std::vector<double> gray, rgb, hsv(72, 0.0);
  for (int i = 0; i < 256; ++i) gray.push_back((i * 37) % 256 + shade);
  for (int i = 0; i < 192; ++i) rgb.push_back((i * 53) % 256 + shade);
  hsv[3] = 0.5, hsv[40] = 0.5;
  return {{"gray", gray}, {"rgb", rgb}, {"hsv", hsv}};
}

inline PhotoEvidence photo(std::string id, std::optional<int64_t> seconds = 1'700'000'000) {
  PhotoEvidence p;
  p.item_id = std::move(id);
  if (seconds) p.capture = CaptureInstant{*seconds, CaptureInstant::Kind::Local};
  p.device_label = "Canon EOS R5";
  p.kind = EvidenceKind::Pixel;
  p.item_bytes = 1000;
  p.evidence = {{"state", "ready"},       {"width", 1200},     {"height", 800},    {"sharpnessTileMax", 50.0},
                {"uniformity", 0.3},      {"darkClip", 0.01},  {"brightClip", 0.0}, {"descriptor", descriptor()}};
  return p;
}

inline PhotoEvidence vision(std::string id, std::vector<double> print, std::optional<int64_t> seconds = 1'700'000'000) {
  PhotoEvidence p = photo(std::move(id), seconds);
  p.kind = EvidenceKind::Vision;
  p.evidence.erase("descriptor");
  p.evidence["featureRevision"] = 2;
  p.evidence["featurePrint"] = print;
  return p;
}

}  // namespace quality_evidence

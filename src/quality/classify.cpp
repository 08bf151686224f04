/*
 * Works out a plan group's similar sets and bad shots from stored photo evidence and the user's
 * overrides. bad_shots::reason judges one photo on its own. classify_group collects the group's
 * photos that have evidence and has similar_sets split each visual component into sets, each pass
 * taking the best-ranked remaining photo with the photos linked directly to it. build_set then
 * picks the kept photos of each set. Overrides are first reduced to the last choice per item, and
 * the bad-shot pass skips what the sets already set aside, so no photo lands in both folders.
 */
#include "quality/classify.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "quality/rank.hpp"
#include "quality/similar.hpp"

namespace quality::bad_shots {

std::optional<types::QualityReason> reason(const apply::PhotoEvidence& photo, const types::QualityTuning& tuning) {
  using types::QualityReason;
  if (photo.kind == types::EvidenceKind::Portable || !similar::ready(photo)) return std::nullopt;
  const auto sharpness = similar::number(photo.evidence, "sharpnessTileMax");
  const auto uniformity = similar::number(photo.evidence, "uniformity");
  // Evidence that lacks either number, has a negative sharpness or has a uniformity outside 0..1
  // gets no automatic reason rather than a guessed one.
  if (!sharpness || *sharpness < 0 || !uniformity || *uniformity < 0 || *uniformity > 1) return std::nullopt;
  // Blank is checked before blurry, so a photo that meets both tests is reported only as blank.
  if (*uniformity < tuning.blank_uniformity && *sharpness < tuning.blank_sharpness) return QualityReason::Blank;
  if (*sharpness < tuning.blurry_sharpness) return QualityReason::Blurry;
  if (photo.kind == types::EvidenceKind::Vision) {
    const auto aesthetics = similar::number(photo.evidence, "aesthetics");
    auto utility = photo.evidence.find("utility");
    // Utility counts as useful only when it is present and boolean true; a missing or non-boolean
    // value counts as not useful.
    const bool useful = utility != photo.evidence.end() && utility->is_boolean() && utility->get<bool>();
    const auto clip = rank::clipping(photo);
    // Accidental needs every condition at once: low aesthetics, not useful, and either a sharpness
    // below the fixed 20.0 or a clipping share above 0.98. A missing aesthetics score rules it
    // out.
    if (aesthetics && *aesthetics <= tuning.accidental_aesthetics && !useful &&
        (*sharpness < 20.0 || (clip && *clip > 0.98)))
      return QualityReason::Accidental;
  }
  return std::nullopt;
}

}  // namespace quality::bad_shots

namespace quality::apply {
namespace {

using types::QualityReason;
using Kind = QualityOverride::Kind;

// Reduces the override list to one choice per item. Assignment overwrites, so a later entry for
// the same item wins over an earlier one. of gives nothing for an item the user never touched, and
// is is then false for every kind.
class OverrideMap {
 public:
  explicit OverrideMap(std::span<const QualityOverride> list) {
    for (const auto& o : list) last_[o.item_id] = o.kind;
  }
  std::optional<Kind> of(const std::string& id) const {
    auto it = last_.find(id);
    return it == last_.end() ? std::nullopt : std::optional(it->second);
  }
  bool is(const std::string& id, Kind kind) const { return of(id) == kind; }

 private:
  std::map<std::string, Kind> last_;
};

// A set around its best remaining photo `members[0]`; members in ranked order.
types::SimilarSet build_set(std::span<const PhotoEvidence* const> photos, const std::vector<size_t>& members,
                            const OverrideMap& overrides, const types::QualityTuning& tuning) {
  const PhotoEvidence& best = *photos[members.front()];
  std::vector<std::string> kept;
  // Every member the user chose to keep stays, in ranked order, so kept.front() is the best-ranked
  // kept one.
  for (size_t m : members)
    if (overrides.is(photos[m]->item_id, Kind::Keep)) kept.push_back(photos[m]->item_id);
  if (kept.empty()) {
    kept.push_back(best.item_id);
    // The user set the best one aside: the next one they did not takes its
    // place; when they set every one aside, the best one stays after all.
    if (overrides.is(best.item_id, Kind::SetAside)) {
      auto next = std::find_if(members.begin(), members.end(),
                               [&](size_t m) { return !overrides.is(photos[m]->item_id, Kind::SetAside); });
      if (next != members.end()) kept.front() = photos[*next]->item_id;
    }
  }
  // Other members are judged against the first kept photo, not the best one. With members A
  // (best), B and C and a keep on B, C is compared with B and A gets Manual.
  const PhotoEvidence* reference = &best;
  for (size_t m : members)
    if (photos[m]->item_id == kept.front()) {
      reference = photos[m];
      break;
    }

  types::SimilarSet set;
  // The set's id is the smallest member id, so it does not change when the ranking order does.
  set.id = best.item_id;
  for (size_t m : members) {
    const std::string& id = photos[m]->item_id;
    set.id = std::min(set.id, id);
    set.item_ids.push_back(id);
    std::vector<QualityReason> why;
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) why = {QualityReason::Best};
    else if (overrides.is(id, Kind::SetAside)) why = {QualityReason::Manual};
    else if (m == members.front()) why = {QualityReason::Manual};  // displaced by the user's choice of another
    else why = rank::reason(*photos[m], *reference, tuning);
    set.reasons[id] = std::move(why);
  }
  // Adjusted marks any outcome other than the best photo kept alone, whether it comes from keeps
  // or from a set-aside on the best one.
  set.adjusted = !(kept.size() == 1 && kept.front() == best.item_id);
  set.kept_item_ids = std::move(kept);
  return set;
}

std::vector<types::SimilarSet> similar_sets(std::span<const PhotoEvidence* const> photos, const OverrideMap& overrides,
                                            const types::QualityTuning& tuning) {
  std::vector<types::SimilarSet> sets;
  for (const auto& component : similar::components(photos, tuning)) {
    std::vector<size_t> order = rank::ranked_indices(photos, component, tuning);
    // Each pass takes the best remaining photo and the ones linked to it
    // directly; the others wait for a later pass.
    while (!order.empty()) {
      const size_t best = order.front();
      std::vector<size_t> members{best}, rest;
      // Links are tested only against this pass's best. With ranked A, B, C, where A links B and B
      // links C but A does not link C, the first pass makes {A, B}; C is left alone in its own
      // pass, and a lone photo makes no set.
      for (size_t i = 1; i < order.size(); ++i)
        (similar::linked(*photos[best], *photos[order[i]], tuning) ? members : rest).push_back(order[i]);
      if (members.size() >= 2) sets.push_back(build_set(photos, members, overrides, tuning));
      order = std::move(rest);
    }
  }
  // Sorting by set id gives the same order however the components came out.
  std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return sets;
}

}  // namespace

types::GroupQuality classify_group(const GroupInput& group, const Evidence& evidence, const Options& options,
                                   std::span<const QualityOverride> overrides) {
  types::GroupQuality result;
  // A disabled group, or visual comparison turned off, gives an empty result: no sets, no bad
  // shots, zero bytes and no folders.
  if (!group.enabled || !options.visual_comparison) return result;
  const types::QualityTuning tuning;
  const OverrideMap override_of(overrides);
  std::vector<const PhotoEvidence*> photos;
  // Only items with stored evidence take part in sets and automatic reasons; items without it can
  // only be set aside manually further down.
  for (const auto& id : group.item_ids)
    if (const PhotoEvidence* p = evidence.find(id)) photos.push_back(p);

  if (options.similar_photos) result.similar_sets = similar_sets(photos, override_of, tuning);
  // set_aside_similar holds the set members that are not kept, kept holds the kept ones, and
  // in_sets holds every member.
  std::set<std::string> set_aside_similar, kept, in_sets;
  for (const auto& set : result.similar_sets) {
    kept.insert(set.kept_item_ids.begin(), set.kept_item_ids.end());
    in_sets.insert(set.item_ids.begin(), set.item_ids.end());
    for (const auto& id : set.item_ids)
      if (std::find(set.kept_item_ids.begin(), set.kept_item_ids.end(), id) == set.kept_item_ids.end())
        set_aside_similar.insert(id);
  }

  if (options.bad_shots) {
    std::set<std::string> bad;
    auto add = [&](const std::string& id, QualityReason why) {
      result.bad_shots.push_back({id, {why}});
      bad.insert(id);
    };
    for (const PhotoEvidence* photo : photos) {
      const std::string& id = photo->item_id;
      // Members already going to the similar-photos folder are not listed again as bad shots.
      if (set_aside_similar.contains(id)) continue;
      auto choice = override_of.of(id);
      if (choice == Kind::Keep) continue;
      // A kept member of a set stays whatever else the user said of it.
      if (choice == Kind::SetAside && !kept.contains(id) && similar::ready(*photo)) {
        // An automatic reason, when the evidence gives one, is preferred to Manual.
        add(id, bad_shots::reason(*photo, tuning).value_or(QualityReason::Manual));
        continue;
      }
      if (auto why = bad_shots::reason(*photo, tuning)) add(id, *why);
    }
    // This second pass covers set-aside overrides the first could not handle, namely items without
    // evidence or not yet ready. An item is added only when its last override is a set-aside, it
    // belongs to this group, it is in no set and it is not yet a bad shot. The bad set stops a
    // repeated override from adding the item twice.
    const std::set<std::string> members(group.item_ids.begin(), group.item_ids.end());
    for (const auto& o : overrides) {
      if (o.kind != Kind::SetAside || !override_of.is(o.item_id, Kind::SetAside)) continue;
      if (!members.contains(o.item_id) || in_sets.contains(o.item_id) || bad.contains(o.item_id)) continue;
      add(o.item_id, QualityReason::Manual);
    }
  }

  std::set<std::string> set_aside = set_aside_similar;
  for (const auto& shot : result.bad_shots) set_aside.insert(shot.item_id);
  // Items without evidence add no bytes, and the sum saturates instead of wrapping.
  for (const auto& id : set_aside)
    if (const PhotoEvidence* p = evidence.find(id)) result.set_aside_bytes = saturating_add(result.set_aside_bytes, p->item_bytes);

  // Each subfolder is named only when something goes into it.
  if (!set_aside_similar.empty()) result.similar_folder = group.similar_folder;
  if (!result.bad_shots.empty()) result.bad_shots_folder = group.bad_shots_folder;
  return result;
}

}  // namespace quality::apply

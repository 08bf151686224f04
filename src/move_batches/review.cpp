#include "move_batches/review.hpp"

#include "sort_session/hooks.hpp"

namespace move_batches::review {

std::expected<void, std::string> restore_review_items(sqlite::Connection&, const std::string&,
                                                      std::vector<grouping::Item>&) {
  return {};
}

std::expected<void, std::string> reserve_owned_names(sqlite::Connection&, const std::string&,
                                                     std::vector<std::string>&) {
  return {};
}

void install_hooks() {
  auto& slots = sort_session::hooks::installed();
  slots.restore_review_items = restore_review_items;
  slots.reserve_owned_names = reserve_owned_names;
}

}  // namespace move_batches::review

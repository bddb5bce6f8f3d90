// The nodes of a node-based container's erased entries, kept for the entries that follow: the
// machine's tables (the pool's blocks, the handles) gain and lose an entry at every allocation
// or open of a driver's start and removal, thousands of them, and each node was an allocation
// and a free of its own, which under the sanitizers is their bookkeeping of each twice over.
// The caller holds whatever lock guards the container.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class Map>
class KzSpareNodes {
  public:
    explicit KzSpareNodes(std::size_t limit) : limit_(limit) { spare_.reserve(limit); }

    // map[key] = value, in a kept node when there is one.
    void Put(Map& map, const typename Map::key_type& key, const typename Map::mapped_type& value) {
        if (spare_.empty()) {
            map[key] = value;
            return;
        }
        typename Map::node_type node = std::move(spare_.back());
        spare_.pop_back();
        node.key() = key;
        node.mapped() = value;
        if (auto placed = map.insert(std::move(node)); !placed.inserted) {
            placed.position->second = value;
        }
    }

    // map.erase(at), keeping the node while fewer than the limit are kept.
    void Erase(Map& map, typename Map::iterator at) {
        if (spare_.size() < limit_) {
            spare_.push_back(map.extract(at));
        } else {
            map.erase(at);
        }
    }

  private:
    std::size_t limit_;
    std::vector<typename Map::node_type> spare_;
};

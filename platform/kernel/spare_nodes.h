// The nodes of a node-based container's erased entries, kept for the entries that follow: the
// handle table gains and loses an entry at every open of a driver's start and removal, and each
// node was an allocation and a free of its own, which under the sanitizers is their bookkeeping
// of each twice over. (The pool's records and the thread objects are in a table without nodes,
// pointer_table.h.) The caller holds whatever lock guards the container.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class Map>
class KzSpareNodes {
  public:
    explicit KzSpareNodes(std::size_t limit) : limit_(limit) { spare_.reserve(limit); }

    // map[key] = value, in a kept node when there is one.
    // (A template of its own so that a set, which has no mapped type, can use the class.)
    template <class M = Map>
    void Put(M& map, const typename M::key_type& key, const typename M::mapped_type& value) {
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

    // set.insert(value) for a set, in a kept node when there is one.
    void Insert(Map& set, const typename Map::value_type& value) {
        if (spare_.empty()) {
            set.insert(value);
            return;
        }
        typename Map::node_type node = std::move(spare_.back());
        spare_.pop_back();
        node.value() = value;
        set.insert(std::move(node));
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

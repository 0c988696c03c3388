#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

// Remembers what was made for each distinct key while keys repeat, so repeated values
// down a result column are made once and share their storage. When most keys of a
// sample turn out new (a column of ids), it stops remembering and makes every result.
template <typename Key, typename Result, typename Hash = std::hash<Key>, typename Equal = std::equal_to<Key>>
class RepeatMemo {
public:
    template <typename Make>
    Result get(const Key& key, Make&& make)
    {
        if (!remembering_)
            return make();
        ++looked_up_;
        // Repeats mostly come in runs (the rows of one performance): try the last key first.
        if (last_ && Equal{}(last_->first, key))
            return last_->second;
        auto found = known_.find(key);
        if (found == known_.end()) {
            found = known_.emplace(key, make()).first;
            if (looked_up_ >= SAMPLE && known_.size() > looked_up_ / 2) {
                Result made = std::move(found->second);
                remembering_ = false;
                known_ = {};
                last_ = nullptr;
                return made;
            }
        }
        last_ = &*found;
        return found->second;
    }

private:
    static constexpr std::size_t SAMPLE = 4096;
    std::unordered_map<Key, Result, Hash, Equal> known_;
    const typename std::unordered_map<Key, Result, Hash, Equal>::value_type* last_ = nullptr;
    std::size_t looked_up_ = 0;
    bool remembering_ = true;
};

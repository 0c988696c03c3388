#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

// Remembers what was made for each distinct key while keys repeat, so repeated values
// down a result column are made once and share their storage. Runs of one key (the rows
// of one performance, the sales of one second) always share one result. When most keys
// that do not repeat the one before turn out new (a column of ids, or of times that only
// repeat in runs), it stops remembering: the table would cost more than it saves.
template <typename Key, typename Result, typename Hash = std::hash<Key>, typename Equal = std::equal_to<Key>>
class RepeatMemo {
public:
    RepeatMemo() = default;
    // last_ points into known_'s nodes, which a move hands over and a copy would not.
    RepeatMemo(const RepeatMemo&) = delete;
    RepeatMemo& operator=(const RepeatMemo&) = delete;
    RepeatMemo(RepeatMemo&&) noexcept = default;
    RepeatMemo& operator=(RepeatMemo&&) noexcept = default;

    template <typename Make>
    Result get(const Key& key, Make&& make)
    {
        if (!remembering_) {
            if (!run_ || !Equal{}(run_->first, key))
                run_.emplace(key, make());
            return run_->second;
        }
        if (last_ && Equal{}(last_->first, key))
            return last_->second;
        ++looked_up_;
        auto found = known_.find(key);
        if (found == known_.end()) {
            found = known_.emplace(key, make()).first;
            if (looked_up_ >= SAMPLE && known_.size() > looked_up_ / 2) {
                run_.emplace(key, std::move(found->second));
                remembering_ = false;
                last_ = nullptr;
                known_ = {};
                return run_->second;
            }
        }
        last_ = &*found;
        return last_->second;
    }

private:
    static constexpr std::size_t SAMPLE = 4096;
    std::unordered_map<Key, Result, Hash, Equal> known_;
    const typename std::unordered_map<Key, Result, Hash, Equal>::value_type* last_ = nullptr;
    std::optional<std::pair<const Key, Result>> run_;  // the last result, once nothing else is kept
    std::size_t looked_up_ = 0;
    bool remembering_ = true;
};

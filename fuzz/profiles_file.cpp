// The profiles file as any bytes: reading it, writing it back and reading that again.
#include "app/profiles.h"
#include "fuzz/check.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ProfileList profiles = parse_profiles(content);

    QSet<QString> logins;
    for (const auto& profile : profiles) {
        require(!profile.user.isEmpty(), "a profile has a login");
        require(!logins.contains(profile.user), "a login is listed once");
        logins.insert(profile.user);
    }

    // Written back as a save that could not move the passwords to the store: nothing is lost,
    // and a second write changes nothing.
    const QByteArray written = profiles_file_content(profiles, content);
    require(parse_profiles(written) == profiles, "the written file reads back as the same profiles");
    require(profiles_file_content(profiles, written) == written, "writing the file again changes nothing");

    // Every profile deleted: none comes back, whatever else the file kept.
    require(parse_profiles(profiles_file_content({}, written)).empty(), "a deleted login does not come back");
    return 0;
}

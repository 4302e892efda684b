#pragma once
// A folder turned read-only, as a user meets it: root writes anywhere, so
// the process writes as another user while this lives (when it is root).
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace orvane::test {

class AsAnotherUser {
public:
    AsAnotherUser() {
#ifdef Q_OS_UNIX
        if (geteuid() != 0) ok_ = true;
        else switched_ = ok_ = seteuid(65534) == 0;
#endif
    }
    ~AsAnotherUser() {
#ifdef Q_OS_UNIX
        if (switched_) {
            EXPECT_EQ(seteuid(0), 0);
        }
#endif
    }
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool switched_ = false;
};

// Permissions: a folder anyone may enter and read but none write, one the
// owner writes too, a file anyone may write.
inline constexpr QFileDevice::Permissions kReadOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::ExeOther;
inline constexpr QFileDevice::Permissions kOpenFolder = kReadOnlyFolder | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kWritableFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther;

}  // namespace orvane::test

/*
 * The constructor reads each variable with qgetenv before setting it, and the destructor writes
 * every saved value back through set. A variable that was set but empty is restored unset, because
 * qgetenv returns it as empty.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Sets environment variables for one test case (an empty value unsets) and restores them after.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<QPair<const char*, QByteArray>> values) {
        for (const auto& [name, value] : values) {
            m_saved.append({name, qgetenv(name)});
            set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved)
            set(name, value);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void set(const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Names are held as pointers, so each must outlive the object. String literals do.
    QList<QPair<const char*, QByteArray>> m_saved;
};

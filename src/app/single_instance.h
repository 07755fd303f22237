#pragma once
// One running copy of the program per settings folder. Two copies would both paste every
// dictation, overwrite each other's history and write into the same model cache files; so a
// second start finds the first through a lock file in the settings folder, asks it to show
// its home window over a local socket that only the same user can reach, and ends. Either end
// checks that the other runs as the same user, and the socket lives where only the user can
// create it (see private_channel.h): another user's program can neither take the channel over
// nor answer in the running copy's place. The same channel carries a request to quit, which the
// installer sends before it replaces the program's files.
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace talvoro {

class SingleInstance {
public:
    // Outcome of a start: this copy runs (it holds the lock), or another one runs and was asked
    // to show its window (or could not be reached in time).
    enum class Role { First, Second };

    // Takes the lock "talvoro.lock" in `settings_dir`; a lock left by a copy that died is taken
    // over. While another copy holds it, asks that copy to show its window, retrying until
    // `wait_ms` have passed (the other copy may still be starting), and takes the lock after all
    // when the other copy ends meanwhile.
    explicit SingleInstance(const QString& settings_dir, int wait_ms = 10000);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return _role; }
    // Second: whether the running copy confirmed the request.
    bool reached_first() const { return _reached; }

    // First: serves the requests of later starts on the UI thread: `show` for a start, `quit`
    // for a request to quit (called once its answer is on its way), and commands ("toggle", ...)
    // by calling `command`, which says whether it knew the command.
    // Returns false (and the program goes on without it) when the socket cannot be opened.
    bool listen(std::function<void()> show, std::function<void()> quit,
                std::function<bool(const QByteArray&)> command = {});
    // First: lets go of the lock and removes the socket (at the end of the program).
    void release();
    // First: removes the socket file only; for an exit that happens off the UI thread, where the
    // server itself may not be touched.
    void remove_socket_file() const;

    // Asks the copy that runs for `settings_dir`, if any, to quit, and waits until its process
    // has ended. True when no copy runs any more within `wait_ms`; false when the copy could not
    // be reached or is still running by then.
    static bool ask_to_quit(const QString& settings_dir, int wait_ms);
    // From a start that only passes a command: sends `command` to the running copy of
    // `settings_dir` without taking the lock or waiting for a copy to come up. False, with `why`
    // a line for the user, when no copy of this user's took it.
    static bool send_command(const QString& settings_dir, const QByteArray& command, QString* why);

    // The name of the local socket for a settings folder.
    static QString server_name(const QString& settings_dir);
    // What a start connects to and listens on: the name in the private channel folder (a path)
    // or, where channels need no folder, the name itself; empty, with `why`, when the channel's
    // folder cannot be trusted.
    static QString channel_address(const QString& settings_dir, QString* why);

private:
    QString _why_no_channel;  // before _name, which is made with it
    QString _name;
    Role _role = Role::Second;
    bool _reached = false;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;  // owned here; deleted with it
};

}  // namespace talvoro

#pragma once

#include "model/TunnelConfig.h"
#include "model/TunnelState.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <utility>

// What one kind of tunnel means for its cloudflared child: whether it needs a
// secret from the keyring, the command line and environment it runs with,
// what its own output lines say (the facts below), how it ends when asked to,
// and what the menu offers for it. The runner, its restarts, the ledger, the
// log and the notifications are the same for every kind; one subclass per
// kind, made from a tunnel's record by TunnelKinds::make at each start.
class TunnelKind
{
public:
    // What the keyring holds for a tunnel of this kind.
    enum class Secret {
        None, // nothing: a start asks the keyring for nothing
        Required, // a start fails without it
        Optional, // read if there, started without it otherwise
    };

    // What a kind reads from its child's lines. A new child starts with none.
    struct Facts
    {
        // Where the tunnel is reached: a quick tunnel's assigned https
        // address, a forward's local address once it listens. Gone when the
        // child ends.
        std::optional<QString> address;
        // A page the user must open to log in before the child goes on.
        std::optional<QUrl> loginUrl;
        bool listening = false;
        // Why the child ended, in words, where its own lines say more than its
        // exit status.
        std::optional<QString> failure;
        // A refusal that an early retry would only repeat (a service's rate
        // limit): the next try waits RestartIntervals::refusedMs at least.
        bool refusedForNow = false;
        // Its QUIC dials keep failing with no connection in between.
        bool quicDialsFailing = false;

        friend bool operator==(const Facts&, const Facts&) = default;
    };

    // What the child is started with. Nothing is started when `refusal`
    // (what the record lacks, in words, shown as the failure) or
    // `cannotStart` (what went wrong on this machine, for the log) is set.
    struct Launch
    {
        QStringList arguments; // after the program's path
        QList<std::pair<QString, QString>> environment; // added to the system environment
        std::optional<QString> refusal;
        std::optional<QString> cannotStart;
    };

    // An item of the tunnel's menu: open an address in the browser, or copy
    // a text. Hidden items keep their place (see MenuContent::Entry::visible).
    struct Offer
    {
        enum class Action { Open, Copy };
        Action action = Action::Open;
        QUrl address; // Open
        QString text; // Copy
        bool visible = true;
        friend bool operator==(const Offer&, const Offer&) = default;
    };

    explicit TunnelKind(TunnelConfig config);
    virtual ~TunnelKind();
    TunnelKind(const TunnelKind&) = delete;
    TunnelKind& operator=(const TunnelKind&) = delete;

    const TunnelConfig& config() const { return m_config; }

    virtual Secret secret() const = 0;
    // `secret`: what the keyring gave, never empty for Secret::Required
    // (the start fails before), none for Secret::None or when an optional one
    // is not there.
    virtual Launch launch(const std::optional<QString>& secret) const = 0;
    // Every line of the child, in order, once the common reading has taken it
    // in; returns whether `facts` changed. Called for every line, so a line
    // that says nothing to the kind must cost a scan and nothing more.
    virtual bool takeLine(QByteArrayView utf8, Facts& facts) = 0;
    // cloudflared's `tunnel` exits 0 on SIGTERM; a kind whose child is killed
    // by that signal instead says so, and that end after a stop is a normal one.
    virtual bool stopsBySignal() const { return false; }
    // The menu's items for this tunnel as it is now. The same number of items
    // whatever the state, so that a menu keeps its rows.
    virtual QList<Offer> offers(const TunnelState& state, const Facts& facts) const = 0;
    // The second line of the tunnel's menu row, where the kind has more to
    // say than the state's own words; none: the common line.
    virtual std::optional<QString> detail(const TunnelState& state, const Facts& facts) const;

private:
    const TunnelConfig m_config;
};

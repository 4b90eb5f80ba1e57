/*
 * Handles the --db store location for the commands: it masks the password of a PostgreSQL URI in
 * anything shown, opens the store at the given or default location, and parses --serial.
 * password_of extracts the secret that without_password then scrubs from any text, including the
 * error messages built by open_store.
 */
#include "cli/store_option.h"

#include <QUrl>
#include <QUrlQuery>

#include "link/number_text.h"

namespace tamris::cli {

namespace {

// A password in the user part wins over a ?password= item; a location that is not PostgreSQL has
// none, which makes without_password return its text unchanged.
QString password_of(const QString& location) {
    if (!store::names_postgresql(location)) return {};
    const QUrl url(location);
    if (!url.password().isEmpty()) return url.password();
    return QUrlQuery(url).queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
}

}  // namespace

QString masked_location(const QString& location) {
    if (!store::names_postgresql(location)) return location;
    QUrl url(location);
    // A URI that Qt cannot parse is not echoed at all, since its raw text could hold the password.
    if (!url.isValid()) return QStringLiteral("postgresql://… (not a URI)");
    if (!url.password().isEmpty()) url.setPassword(QStringLiteral("***"));
    QUrlQuery query(url);
    // Every password item is removed and one "***" is added back, so repeated items leave no copy
    // of the secret.
    if (query.hasQueryItem(QStringLiteral("password"))) {
        query.removeAllQueryItems(QStringLiteral("password"));
        query.addQueryItem(QStringLiteral("password"), QStringLiteral("***"));
        url.setQuery(query);
    }
    return url.toString();
}

QString without_password(QString text, const QString& location) {
    const QString password = password_of(location);
    if (password.isEmpty()) return text;
    // The raw URI first, so its own other parts stay readable.
    text.replace(location, masked_location(location));
    text.replace(password, QStringLiteral("***"));
    // A driver may quote the password URI-encoded, so the encoded form is masked too; "a b", for
    // example, also appears as "a%20b".
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(password));
    if (encoded != password) text.replace(encoded, QStringLiteral("***"));
    return text;
}

std::unique_ptr<store::Store> open_store(const QString& location, QString* error, store::Access access) {
    // An empty --db means the program's own store; the message names the location actually tried.
    const QString where = location.isEmpty() ? store::local_store_path() : location;
    QString why;
    auto opened = store::Store::open(where, &why, access);
    if (!opened)
        *error =
            without_password(QStringLiteral("cannot open the store %1: %2").arg(masked_location(where), why), where);
    return opened;
}

std::optional<store::MeterSerial> serial_option(const QString& text, QString* error) {
    const auto serial = parse_whole(text.toStdString());
    // Bounded to the unsigned 32-bit range the store keys meters by: "4294967296" or "-1" is
    // refused with the message below.
    if (!serial || *serial < 0 || *serial > 0xFFFFFFFFLL) {
        *error = QStringLiteral("--serial wants the meter's serial number, 0..4294967295, got \"%1\"").arg(text);
        return std::nullopt;
    }
    return static_cast<store::MeterSerial>(*serial);
}

}  // namespace tamris::cli

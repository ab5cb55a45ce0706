// Values the preset signals of SignalHarbor take: error categories,
// identifiable errors and the path of the last navigation. The presets
// themselves are static members of SignalHarbor.
#pragma once

#include <QMutex>
#include <QString>

#include <exception>
#include <optional>

namespace analytics {

// Where an error came from.
enum class ErrorCategory : int { thrownException, userInput, appState };

// "thrown-exception", "user-input" or "app-state".
QString rawValue(ErrorCategory category);
// The category of exactly one of those texts; absent for any other.
std::optional<ErrorCategory> errorCategoryFromRawValue(const QString& text);

// An error that carries a stable identifier.
class IdentifiableError {
public:
    virtual ~IdentifiableError() = default;
    virtual QString id() const = 0;
    // The text that describes the error to a person.
    virtual QString localizedDescription() const = 0;
};

// Any error made identifiable: an identifier and the wrapped error.
class AnyIdentifiableError final : public IdentifiableError {
public:
    AnyIdentifiableError(QString id, std::exception_ptr error);

    QString id() const override { return id_; }
    // The wrapped error's own text: what() of a standard exception, else "Unknown error".
    QString localizedDescription() const override;
    QString errorDescription() const { return localizedDescription(); }
    std::exception_ptr error() const { return error_; }

private:
    QString id_;
    std::exception_ptr error_;
};

// Wraps error under id.
template <typename Error> AnyIdentifiableError withID(const Error& error, const QString& id) {
    return AnyIdentifiableError(id, std::make_exception_ptr(error));
}

// Remembers the destination of the last navigation signal for the process.
class NavigationStatus {
public:
    static NavigationStatus& shared();

    std::optional<QString> previousNavigationPath() const;
    void setPreviousNavigationPath(const std::optional<QString>& path);

private:
    mutable QMutex mutex_;
    std::optional<QString> previousNavigationPath_;
};

} // namespace analytics

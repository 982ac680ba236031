#include "ui/TunnelEditor.h"

#include "model/Text.h"
#include "model/Token.h"
#include "supervision/TunnelManager.h"
#include "ui/ElidingLabel.h"
#include "ui/UiStyle.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int fadeMs = 180;

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(UiStyle::captionFont());
    UiStyle::setForeground(label, UiStyle::secondary(label->palette()));
    return label;
}

} // namespace

QString TunnelEditor::trimmedNarrow(const QString& text)
{
    return Text::trimmedHorizontally(text);
}

TunnelEditor::TunnelEditor(TunnelManager& manager, std::optional<TunnelConfig> tunnel, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_tunnel(std::move(tunnel))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(UiStyle::titleFont());
    layout->addWidget(m_header);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_nameField = new QLineEdit(this);
    m_nameField->setObjectName(QStringLiteral("name"));
    m_nameField->setPlaceholderText(tr("e.g. Orchardly Staging"));
    m_nameField->setAccessibleName(tr("Name"));
    form->addRow(tr("Name"), m_nameField);

    m_hostnameField = new QLineEdit(this);
    m_hostnameField->setObjectName(QStringLiteral("hostname"));
    m_hostnameField->setPlaceholderText(tr("e.g. staging.example.com (optional)"));
    m_hostnameField->setAccessibleName(tr("Hostname"));
    form->addRow(tr("Hostname"), m_hostnameField);

    auto* tokenRow = new QHBoxLayout;
    m_tokenField = new QLineEdit(this);
    m_tokenField->setObjectName(QStringLiteral("token"));
    m_tokenField->setFont(UiStyle::monospaceFont());
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setPlaceholderText(
        m_tunnel ? tr("Stored in the keyring · paste to replace it") : tr("Paste the tunnel token"));
    m_tokenField->setAccessibleName(tr("Token"));
    tokenRow->addWidget(m_tokenField, 1);
    m_revealButton = new QToolButton(this);
    m_revealButton->setObjectName(QStringLiteral("reveal"));
    m_revealButton->setAutoRaise(true);
    m_revealButton->setFocusPolicy(Qt::StrongFocus);
    tokenRow->addWidget(m_revealButton);
    form->addRow(tr("Token"), tokenRow);

    m_startOnLaunchBox = new QCheckBox(tr("Start this tunnel when the app opens"), this);
    m_startOnLaunchBox->setObjectName(QStringLiteral("startOnLaunch"));
    m_startOnLaunchBox->setAccessibleName(m_startOnLaunchBox->text());
    form->addRow(QString(), m_startOnLaunchBox);
    layout->addLayout(form);

    m_explanation = captionLabel(QString(), this);
    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_explanation->setTextFormat(Qt::RichText);
    m_explanation->setWordWrap(true);
    m_explanation->setText(UiStyle::richTextWithCode(
        tr("Paste either the bare token or the whole `cloudflared tunnel run --token …` command: the token is "
           "extracted automatically and stored in your system keyring.")));
    layout->addWidget(m_explanation);

    m_warning = new QWidget(this);
    m_warning->setObjectName(QStringLiteral("tokenWarning"));
    auto* warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(6);
    auto* warningIcon = new QLabel(m_warning);
    const int iconSize = QFontMetrics(UiStyle::captionFont()).height();
    warningIcon->setPixmap(UiStyle::icon(QStringLiteral("warning"), UiStyle::orange())
                               .pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    m_warningText = new QLabel(
        tr("This doesn't look like a tunnel token: they usually start with \"%1\".").arg(Token::prefix()), m_warning);
    m_warningText->setTextFormat(Qt::PlainText);
    m_warningText->setWordWrap(true);
    m_warningText->setFont(UiStyle::captionFont());
    UiStyle::setForeground(m_warningText, UiStyle::orange());
    warningRow->addWidget(m_warningText, 1);
    m_warning->setAccessibleName(m_warningText->text());
    layout->addWidget(m_warning);

    layout->addStretch(1);

    m_saveError = new QLabel(this);
    m_saveError->setObjectName(QStringLiteral("saveError"));
    m_saveError->setTextFormat(Qt::PlainText);
    m_saveError->setWordWrap(true);
    m_saveError->setFont(UiStyle::captionFont());
    UiStyle::setForeground(m_saveError, UiStyle::red());
    m_saveError->hide();
    layout->addWidget(m_saveError);

    auto* buttons = new QHBoxLayout;
    if (m_tunnel) {
        m_runButton = new QPushButton(this);
        m_runButton->setObjectName(QStringLiteral("run"));
        buttons->addWidget(m_runButton);
        // Two lines at most: a long message from cloudflared is cut in its
        // middle, so that a countdown at its end stays in view.
        m_stateText = new ElidingLabel(2, this);
        m_stateText->setFont(UiStyle::captionFont());
        m_stateText->setMaximumHeight(2 * QFontMetrics(m_stateText->font()).lineSpacing() + 2);
        UiStyle::setForeground(m_stateText, UiStyle::secondary(m_stateText->palette()));
        m_stateText->setObjectName(QStringLiteral("stateText"));
        buttons->addWidget(m_stateText, 1);
        connect(m_runButton, &QPushButton::clicked, this, &TunnelEditor::runOrStop);
    }
    buttons->addStretch(m_tunnel ? 0 : 1);
    m_savedLabel = captionLabel(tr("Saved"), this);
    m_savedLabel->setObjectName(QStringLiteral("saved"));
    auto* savedOpacity = new QGraphicsOpacityEffect(m_savedLabel);
    savedOpacity->setOpacity(0.0);
    m_savedLabel->setGraphicsEffect(savedOpacity);
    m_savedFade = new QPropertyAnimation(savedOpacity, "opacity", this);
    m_savedFade->setDuration(fadeMs);
    connect(m_savedFade, &QPropertyAnimation::finished, this, [this] {
        if (!m_savedFeedback)
            m_savedLabel->hide();
    });
    m_savedLabel->hide();
    buttons->addWidget(m_savedLabel);
    m_saveButton = new QPushButton(m_tunnel ? tr("Save") : tr("Add"), this);
    m_saveButton->setObjectName(QStringLiteral("save"));
    m_saveButton->setDefault(true);
    m_saveButton->setAccessibleName(m_saveButton->text());
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    // Visual order, top to bottom, left to right.
    QWidget* order[] = { m_nameField, m_hostnameField, m_tokenField, m_revealButton, m_startOnLaunchBox };
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    if (m_runButton)
        setTabOrder(m_startOnLaunchBox, m_runButton);
    setTabOrder(m_runButton ? static_cast<QWidget*>(m_runButton) : m_startOnLaunchBox, m_saveButton);

    connect(m_nameField, &QLineEdit::textChanged, this, &TunnelEditor::refresh);
    connect(m_hostnameField, &QLineEdit::textChanged, this, &TunnelEditor::refresh);
    connect(m_tokenField, &QLineEdit::textChanged, this, &TunnelEditor::refresh);
    connect(m_revealButton, &QToolButton::clicked, this, &TunnelEditor::toggleReveal);
    connect(m_saveButton, &QPushButton::clicked, this, &TunnelEditor::save);
    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setSingleShot(true);
    m_countdownTimer->setTimerType(Qt::PreciseTimer);
    connect(m_countdownTimer, &QTimer::timeout, this, &TunnelEditor::refreshRunState);
    connect(&m_manager, &TunnelManager::tunnelStateChanged, this, [this](const QUuid& id) {
        if (m_tunnel && id == m_tunnel->id)
            refreshRunState();
    });

    setFocusProxy(m_nameField);
    m_revealToken = true;
    toggleReveal(); // masked, with its icon and tooltip
    refresh();
    refreshRunState();
}

void TunnelEditor::setTunnel(const TunnelConfig& tunnel)
{
    if (m_tunnel && m_tunnel->id == tunnel.id)
        m_tunnel = tunnel;
}

void TunnelEditor::load()
{
    if (!m_tunnel)
        return;
    m_nameField->setText(m_tunnel->name);
    m_hostnameField->setText(m_tunnel->hostname);
    m_startOnLaunchBox->setChecked(m_tunnel->startOnLaunch);
}

bool TunnelEditor::canSave() const
{
    if (trimmedNarrow(m_nameField->text()).isEmpty())
        return false;
    return m_tunnel || !Token::normalize(m_tokenField->text()).isEmpty();
}

bool TunnelEditor::isTokenWarningShown() const
{
    return !m_warning->isHidden();
}

void TunnelEditor::refresh()
{
    if (m_tunnel)
        m_header->setText(m_nameField->text().isEmpty() ? tr("Tunnel") : Text::isolated(m_nameField->text()));
    else
        m_header->setText(tr("New Tunnel"));

    const QString token = m_tokenField->text();
    m_warning->setHidden(token.isEmpty() || Token::normalize(token).startsWith(Token::prefix()));
    m_saveButton->setEnabled(canSave() && !m_saving);
}

void TunnelEditor::refreshRunState()
{
    if (!m_tunnel || !m_runButton)
        return;
    const TunnelState state = m_manager.state(m_tunnel->id);
    // A tunnel waiting to restart is on for the user: Stop ends the restarts.
    m_runButton->setText(state.isActive() ? tr("Stop") : tr("Start"));
    m_runButton->setAccessibleName(m_runButton->text());
    m_stateText->setFullText(state.label(), state.restartSuffix().size());
    const std::optional<qint64> nextSecond = state.untilLabelChanges();
    if (nextSecond && isVisible())
        m_countdownTimer->start(int(*nextSecond));
    else
        m_countdownTimer->stop();
}

void TunnelEditor::toggleReveal()
{
    m_revealToken = !m_revealToken;
    m_tokenField->setEchoMode(m_revealToken ? QLineEdit::Normal : QLineEdit::Password);
    m_revealButton->setIcon(UiStyle::icon(m_revealToken ? QStringLiteral("eye-slash") : QStringLiteral("eye")));
    const QString tip = m_revealToken ? tr("Hide") : tr("Show");
    m_revealButton->setToolTip(tip);
    m_revealButton->setAccessibleName(tip);
}

void TunnelEditor::runOrStop()
{
    if (!m_tunnel)
        return;
    const QUuid id = m_tunnel->id;
    if (m_manager.state(id).isActive())
        m_manager.stop(id);
    else
        m_manager.start(id);
}

void TunnelEditor::save()
{
    if (!canSave())
        return;
    TunnelConfig record;
    if (m_tunnel)
        record = *m_tunnel;
    else
        record.id = QUuid::createUuid();
    record.name = trimmedNarrow(m_nameField->text());
    record.hostname = trimmedNarrow(m_hostnameField->text());
    record.startOnLaunch = m_startOnLaunchBox->isChecked();
    const QString token = Token::normalize(m_tokenField->text());

    // The keyring may take a moment: no second save meanwhile, and the
    // outcome is shown when it is known.
    m_saving = true;
    m_saveButton->setEnabled(false);
    const QPointer<TunnelEditor> self(this);
    const QUuid id = record.id;
    const auto done = [self, id](const std::optional<QString>& error) {
        if (self)
            self->finishSave(id, error);
    };
    if (m_tunnel)
        m_manager.update(record, token.isEmpty() ? std::nullopt : std::optional<QString>(token), done);
    else
        m_manager.add(record, token, done);
}

QString TunnelEditor::saveError() const
{
    return m_saveError->isHidden() ? QString() : m_saveError->text();
}

void TunnelEditor::finishSave(const QUuid& id, const std::optional<QString>& error)
{
    m_saving = false;
    refresh();
    if (error) {
        // What is shown is what is stored: no "Saved", and the typed token
        // stays for another try.
        m_saveError->setText(*error);
        m_saveError->show();
        return;
    }
    m_saveError->hide();
    if (m_tunnel)
        m_tokenField->clear();
    // A receiver may replace this editor (a new tunnel becomes an edited
    // one); the confirmation then belongs to an editor that is gone.
    const QPointer<TunnelEditor> self(this);
    Q_EMIT saved(id);
    if (self)
        showSavedFeedback();
}

void TunnelEditor::showSavedFeedback()
{
    m_savedFeedback = true;
    m_savedFade->stop();
    m_savedLabel->show();
    m_savedFade->setStartValue(static_cast<QGraphicsOpacityEffect*>(m_savedLabel->graphicsEffect())->opacity());
    m_savedFade->setEndValue(1.0);
    m_savedFade->start();
    // Each save hides the confirmation on its own schedule; a later save does
    // not postpone an earlier one's hide.
    QTimer::singleShot(savedFeedbackMs, Qt::PreciseTimer, this, &TunnelEditor::hideSavedFeedback);
}

void TunnelEditor::hideSavedFeedback()
{
    if (!m_savedFeedback)
        return;
    m_savedFeedback = false;
    m_savedFade->stop();
    m_savedFade->setStartValue(static_cast<QGraphicsOpacityEffect*>(m_savedLabel->graphicsEffect())->opacity());
    m_savedFade->setEndValue(0.0);
    m_savedFade->start();
}

void TunnelEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
    refreshRunState();
}

void TunnelEditor::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_countdownTimer->stop();
}

void TunnelEditor::keyPressEvent(QKeyEvent* event)
{
    // Return stands for the default button, but only while it may be pressed.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_saveButton->isEnabled())
            m_saveButton->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

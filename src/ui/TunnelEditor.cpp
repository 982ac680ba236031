/*
 * Edits a stored tunnel, or makes a new one when built without a config, and hands the result to
 * the manager. The kind in force decides which rows showKind() shows, what inputProblem() and
 * canSave() demand and which fields recordFromFields() and secretFromFields() read, so these have
 * to agree on each kind. Typing in a field runs refresh(), which works out the messages and the
 * Save button anew. Saving may end later than it starts: save() sets m_saving, a config file first
 * passes the ingress check, store() calls the manager, and finishSave() or a failed check clears
 * the flag.
 */
#include "ui/TunnelEditor.h"

#include "model/ServiceToken.h"
#include "model/Text.h"
#include "model/Token.h"
#include "supervision/IngressCheck.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "ui/ElidingLabel.h"
#include "ui/FieldForm.h"
#include "ui/KindText.h"
#include "ui/TunnelInput.h"
#include "ui/UiStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int fadeMs = 180;

// These strings are compared with kindName() and written to TunnelConfig::kind, so a changed
// spelling would no longer match records that hold the old one.
const QString tokenKind = u"token"_s;
const QString quickKind = u"quick"_s;
const QString forwardKind = u"forward"_s;
const QString configKind = u"config"_s;

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(UiStyle::captionFont());
    UiStyle::setForeground(label, UiStyle::secondary(label->palette()));
    return label;
}

QLineEdit* lineField(const QString& objectName, const QString& accessibleName, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(accessibleName);
    return field;
}

// The button has no icon or name until setRevealed() has run. A QToolButton takes the focus by Tab
// alone by default; StrongFocus adds the click.
QToolButton* revealButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// A field with a button beside it, as one widget, so that its form row can be
// shown and hidden as one.
QWidget* fieldRow(QWidget* field, QWidget* button, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    field->setParent(row);
    button->setParent(row);
    layout->addWidget(field, 1);
    layout->addWidget(button);
    return row;
}

// Changes the echo mode and the button together, so that the button names what a click will do:
// beside masked text it says "Show".
void setRevealed(QLineEdit* field, QToolButton* button, bool revealed)
{
    field->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    button->setIcon(UiStyle::icon(revealed ? QStringLiteral("eye-slash") : QStringLiteral("eye")));
    const QString tip = revealed ? TunnelEditor::tr("Hide") : TunnelEditor::tr("Show");
    button->setToolTip(tip);
    button->setAccessibleName(tip);
}

QComboBox* optionBox(const QString& objectName, const QString& accessibleName,
    const QList<std::pair<QString, QString>>& items, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->setAccessibleName(accessibleName);
    // Narrow windows: the box may be narrower than its longest item.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    // The value travels as the item's data, which optionIndex() and optionValue() read back.
    // Labels are translated and so can't serve as values.
    for (const auto& [label, value] : items)
        box->addItem(label, value);
    return box;
}

// The box's item for a stored value; an absent or unknown value shows as the first item.
int optionIndex(const QComboBox* box, const std::optional<QString>& value)
{
    if (!value)
        return 0;
    // In the IP version box "6" is found at index 2. A value that no item holds gives -1, which
    // becomes 0.
    const int index = box->findData(*value);
    return index < 0 ? 0 : index;
}

// The way back from optionIndex(): empty data, as the first item has, becomes nullopt, so the
// record holds no value instead of an empty string.
std::optional<QString> optionValue(const QComboBox* box)
{
    const QString value = box->currentData().toString();
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// The backticks are markup that showKind() has UiStyle::richTextWithCode() turn into rich text for
// the label. A string that is none of the four kinds gets the last text.
QString explanationFor(const QString& kind)
{
    if (kind == tokenKind)
        return TunnelEditor::tr(
            "Paste either the bare token or the whole `cloudflared tunnel run --token …` command: the token is "
            "extracted automatically and stored in your system keyring.");
    if (kind == quickKind)
        return TunnelEditor::tr(
            "A quick tunnel gives a web service on this computer a random trycloudflare.com address, with no "
            "account and no token. The address changes at every start; the tray menu shows it.");
    if (kind == forwardKind)
        return TunnelEditor::tr(
            "Reaches a TCP service (SSH, a database …) behind a Cloudflare Access application through a local "
            "address on this computer. Without a service token, cloudflared asks you to log in in the browser.");
    if (kind == configKind)
        return TunnelEditor::tr(
            "Runs a locally managed tunnel from your own config.yml: its tunnel, credentials file and ingress "
            "rules. cloudflared checks the ingress rules when you save.");
    return TunnelEditor::tr("This tunnel was made by a newer Pipewick. It stays in the list as it is; a newer "
                            "version can edit and start it.");
}

} // namespace

QString TunnelEditor::trimmedNarrow(const QString& text)
{
    return Text::trimmedHorizontally(text);
}

// Asks TunnelConfig itself which kinds it knows, through a probe record for each. The token kind
// is probed with its kind left unset, which is also how recordFromFields() stores it.
QStringList TunnelEditor::creatableKinds()
{
    QStringList kinds;
    for (const QString& kind : { tokenKind, quickKind, forwardKind, configKind }) {
        TunnelConfig probe;
        if (kind != tokenKind)
            probe.kind = kind;
        if (probe.isKnownKind())
            kinds.append(kind);
    }
    return kinds;
}

// The order of the steps matters. The form and the options must exist before the tab order and the
// connections name their fields, and the countdown timer must exist before refreshRunState() runs
// at the end. A stored tunnel's values are not filled in here but by load(), when the editor is
// shown.
TunnelEditor::TunnelEditor(TunnelManager& manager, std::optional<TunnelConfig> tunnel, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_tunnel(std::move(tunnel))
    , m_known(!m_tunnel || m_tunnel->isKnownKind())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The fields scroll where the window is short; the buttons stay in view.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("fields"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setFocusPolicy(Qt::NoFocus); // its fields take the focus, and it scrolls to them
    m_scroll->setAccessibleName(tr("Tunnel settings"));
    auto* content = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_header = new QLabel(content);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(UiStyle::titleFont());
    m_header->setWordWrap(true);
    column->addWidget(m_header);

    m_form = new FieldForm(content);
    buildForm(m_form);
    column->addWidget(m_form);

    m_explanation = captionLabel(QString(), content);
    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_explanation->setTextFormat(Qt::RichText);
    m_explanation->setWordWrap(true);
    column->addWidget(m_explanation);

    m_warning = new QWidget(content);
    m_warning->setObjectName(QStringLiteral("tokenWarning"));
    auto* warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(6);
    auto* warningIcon = new QLabel(m_warning);
    // The icon is as high as one caption line, and the device pixel ratio gets it enough pixels to
    // look sharp on a dense screen.
    const int iconSize = QFontMetrics(UiStyle::captionFont()).height();
    warningIcon->setPixmap(UiStyle::icon(QStringLiteral("warning"), UiStyle::orange())
                               .pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
    // Top alignment keeps the icon beside the first line when the text wraps.
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    m_warningText = new QLabel(
        tr("This doesn't look like a tunnel token: they usually start with \"%1\".").arg(Token::prefix()), m_warning);
    m_warningText->setTextFormat(Qt::PlainText);
    m_warningText->setWordWrap(true);
    m_warningText->setFont(UiStyle::captionFont());
    UiStyle::setForeground(m_warningText, UiStyle::orange());
    warningRow->addWidget(m_warningText, 1);
    m_warning->setAccessibleName(m_warningText->text());
    column->addWidget(m_warning);

    m_inputProblem = new QLabel(content);
    m_inputProblem->setObjectName(QStringLiteral("inputProblem"));
    m_inputProblem->setTextFormat(Qt::PlainText);
    m_inputProblem->setWordWrap(true);
    m_inputProblem->setFont(UiStyle::captionFont());
    UiStyle::setForeground(m_inputProblem, UiStyle::red());
    m_inputProblem->hide();
    column->addWidget(m_inputProblem);

    buildOptions(content);
    column->addWidget(m_optionsToggle, 0, Qt::AlignLeft);
    column->addWidget(m_options);
    column->addStretch(1);
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget() turns it on: the page shows through
    layout->addWidget(m_scroll, 1);

    m_saveError = new QLabel(this);
    m_saveError->setObjectName(QStringLiteral("saveError"));
    m_saveError->setTextFormat(Qt::PlainText);
    m_saveError->setWordWrap(true);
    m_saveError->setFont(UiStyle::captionFont());
    UiStyle::setForeground(m_saveError, UiStyle::red());
    m_saveError->hide();
    layout->addWidget(m_saveError);

    m_stateRow = new QHBoxLayout;
    m_stateRow->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_stateRow);
    auto* buttons = new QHBoxLayout;
    m_buttonRow = buttons;
    // Only a stored tunnel of a known kind can be run from here. The tab order, refreshRunState()
    // and resizeEvent() test these pointers before they use them.
    if (m_tunnel && m_known) {
        m_runButton = new QPushButton(this);
        m_runButton->setObjectName(QStringLiteral("run"));
        buttons->addWidget(m_runButton);
        // Two lines at most: a long message from cloudflared is cut in its
        // middle, so that a countdown at its end stays in view.
        m_stateText = new ElidingLabel(2, this);
        m_stateText->setFont(UiStyle::captionFont());
        // Two line spacings and 2 pixels to spare: a spacing of 14 gives 30.
        m_stateText->setMaximumHeight(2 * QFontMetrics(m_stateText->font()).lineSpacing() + 2);
        UiStyle::setForeground(m_stateText, UiStyle::secondary(m_stateText->palette()));
        m_stateText->setObjectName(QStringLiteral("stateText"));
        buttons->addWidget(m_stateText, 1);
        connect(m_runButton, &QPushButton::clicked, this, &TunnelEditor::runOrStop);
    }
    // The state text, where there is one, takes the spare width itself; otherwise this stretch
    // pushes the buttons to the right.
    buttons->addStretch(m_runButton ? 0 : 1);
    m_savedLabel = captionLabel(tr("Saved"), this);
    m_savedLabel->setObjectName(QStringLiteral("saved"));
    // The fade animates this effect's opacity, and the feedback methods read it back to start from
    // wherever an unfinished fade stopped.
    auto* savedOpacity = new QGraphicsOpacityEffect(m_savedLabel);
    savedOpacity->setOpacity(0.0);
    m_savedLabel->setGraphicsEffect(savedOpacity);
    m_savedFade = new QPropertyAnimation(savedOpacity, "opacity", this);
    m_savedFade->setDuration(fadeMs);
    // One animation serves both directions, so the flag tells them apart: only after a fade-out is
    // the label hidden and its room in the row given up. A fade cut short by stop() does not emit
    // finished().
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

    // Visual order, top to bottom, left to right; hidden ones are passed over.
    QList<QWidget*> order;
    if (m_kindChooser)
        order.append(m_kindChooser);
    order << m_nameField << m_hostnameField << m_tokenField << m_revealButton << m_urlField << m_listenField
          << m_clientIdField << m_clientSecretField << m_revealSecretButton << m_configField << m_browseButton
          << m_startOnLaunchBox << m_optionsToggle << m_protocolBox << m_ipVersionBox;
    if (m_runButton)
        order.append(m_runButton);
    order.append(m_saveButton);
    // Links each widget to the one before it: for A, B and C the calls are (A, B) and (B, C).
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // setText() and clear() emit textChanged as well when they change the text, so load() and
    // finishSave() also pass through refresh().
    for (QLineEdit* field : { m_nameField, m_hostnameField, m_tokenField, m_urlField, m_listenField, m_clientIdField,
             m_clientSecretField, m_configField })
        connect(field, &QLineEdit::textChanged, this, &TunnelEditor::refresh);
    // A verdict belongs to the path it was given for, so a changed path clears it.
    connect(m_configField, &QLineEdit::textChanged, this, [this] { showCheckFailure(std::nullopt); });
    connect(m_revealButton, &QToolButton::clicked, this, &TunnelEditor::toggleReveal);
    connect(m_revealSecretButton, &QToolButton::clicked, this, &TunnelEditor::toggleRevealSecret);
    connect(m_browseButton, &QPushButton::clicked, this, &TunnelEditor::browseConfigFile);
    connect(m_optionsToggle, &QToolButton::toggled, this, &TunnelEditor::setOptionsShown);
    connect(m_saveButton, &QPushButton::clicked, this, &TunnelEditor::save);
    if (m_kindChooser) {
        // The old verdict is emptied first, because showKind() shows the check row again for a
        // config tunnel while the row holds text.
        connect(m_kindChooser, &QComboBox::currentIndexChanged, this, [this] {
            showCheckFailure(std::nullopt);
            showKind();
            refresh();
        });
    }

    m_ingressCheck = new IngressCheck(this);
    // A failed check ends the save here, and m_saving is cleared before refresh() because the Save
    // button depends on it. After a passed check the flag stays set until finishSave(), so Save
    // stays disabled while the manager works.
    connect(m_ingressCheck, &IngressCheck::finished, this, [this](const std::optional<QString>& failure) {
        if (failure) {
            m_saving = false;
            showCheckFailure(failure);
            refresh();
            return;
        }
        showCheckFailure(std::nullopt);
        store();
    });

    m_countdownTimer = new QTimer(this);
    // Single-shot, because refreshRunState() works out a new wait each time it runs. Qt's default
    // coarse timers may be off by 5 percent, which would show in a countdown by seconds.
    m_countdownTimer->setSingleShot(true);
    m_countdownTimer->setTimerType(Qt::PreciseTimer);
    connect(m_countdownTimer, &QTimer::timeout, this, &TunnelEditor::refreshRunState);
    connect(&m_manager, &TunnelManager::tunnelStateChanged, this, [this](const QUuid& id) {
        if (m_tunnel && id == m_tunnel->id)
            refreshRunState();
    });

    // Focus given to the editor goes to the first field that can be filled in: the kind for a new
    // tunnel, the name for a stored one. The cast gives both branches the same pointer type.
    setFocusProxy(m_kindChooser ? static_cast<QWidget*>(m_kindChooser) : m_nameField);
    // Both secrets start masked; these calls also give the two buttons their first icon and name.
    setRevealed(m_tokenField, m_revealButton, false);
    setRevealed(m_clientSecretField, m_revealSecretButton, false);
    // The toggle is unchecked already, so nothing comes back through its signal; the call sets the
    // arrow and hides the options.
    setOptionsShown(false);
    showKind();
    refresh();
    refreshRunState();
}

TunnelEditor::~TunnelEditor() = default;

// Makes the rows of all the kinds once. showKind() only shows or hides them and clears none, so
// text typed under one kind is still there after a change to another and back. That is why the
// methods that save read only the fields of the kind in force.
void TunnelEditor::buildForm(FieldForm* form)
{
    QWidget* parent = form;
    // The kind can be chosen only while the tunnel is new. A stored tunnel gets a plain label and
    // no chooser, and kind() and setKind() use the chooser's presence to tell the two cases apart.
    if (!m_tunnel) {
        m_kindChooser = new QComboBox(parent);
        m_kindChooser->setObjectName(QStringLiteral("kind"));
        m_kindChooser->setAccessibleName(tr("Kind"));
        for (const QString& kind : creatableKinds())
            m_kindChooser->addItem(KindText::label(kind), kind);
        form->addRow(tr("Kind"), m_kindChooser);
    } else {
        m_kindText = new QLabel(KindText::label(m_tunnel->kindName()), parent);
        m_kindText->setObjectName(QStringLiteral("kindText"));
        m_kindText->setTextFormat(Qt::PlainText);
        form->addRow(tr("Kind"), m_kindText);
    }

    m_nameField = lineField(QStringLiteral("name"), tr("Name"), parent);
    m_nameField->setPlaceholderText(tr("e.g. Orchardly Staging"));
    form->addRow(tr("Name"), m_nameField);

    m_hostnameField = lineField(QStringLiteral("hostname"), tr("Hostname"), parent);
    m_hostnameLabel = form->addRow(tr("Hostname"), m_hostnameField);

    m_tokenField = lineField(QStringLiteral("token"), tr("Token"), parent);
    m_tokenField->setFont(UiStyle::monospaceFont());
    // The stored token is not put in the field. For a stored tunnel an empty field is valid and
    // makes secretFromFields() return nullopt, which the placeholder explains to the user.
    m_tokenField->setPlaceholderText(
        m_tunnel ? tr("Stored in the keyring · paste to replace it") : tr("Paste the tunnel token"));
    m_revealButton = revealButton(QStringLiteral("reveal"), parent);
    m_tokenRow = fieldRow(m_tokenField, m_revealButton, parent);
    form->addRow(tr("Token"), m_tokenRow);

    m_urlField = lineField(QStringLiteral("url"), tr("Local service"), parent);
    m_urlField->setPlaceholderText(tr("e.g. http://localhost:8080, or a port"));
    form->addRow(tr("Local service"), m_urlField);

    m_listenField = lineField(QStringLiteral("listen"), tr("Local address"), parent);
    // Filled in from the start, because inputProblem() does not excuse an empty address the way it
    // excuses an empty hostname.
    m_listenField->setText(QString::fromUtf16(TunnelInput::defaultListenAddress));
    form->addRow(tr("Local address"), m_listenField);
    m_listenHint = captionLabel(QString(), parent);
    m_listenHint->setObjectName(QStringLiteral("listenHint"));
    m_listenHint->setTextFormat(Qt::PlainText);
    m_listenHint->setWordWrap(true);
    form->addRow(QString(), m_listenHint);

    m_clientIdField = lineField(QStringLiteral("clientId"), tr("Client ID"), parent);
    m_clientSecretField = lineField(QStringLiteral("clientSecret"), tr("Client secret"), parent);
    m_clientSecretField->setFont(UiStyle::monospaceFont());
    if (m_tunnel) {
        const QString kept = tr("Unchanged unless you enter a new one");
        m_clientIdField->setPlaceholderText(kept);
        m_clientSecretField->setPlaceholderText(kept);
    } else {
        m_clientIdField->setPlaceholderText(tr("Optional service token"));
        m_clientSecretField->setPlaceholderText(tr("Optional service token"));
    }
    m_revealSecretButton = revealButton(QStringLiteral("revealSecret"), parent);
    m_secretRow = fieldRow(m_clientSecretField, m_revealSecretButton, parent);
    form->addRow(tr("Client ID"), m_clientIdField);
    form->addRow(tr("Client secret"), m_secretRow);

    m_configField = lineField(QStringLiteral("configFile"), tr("Config file"), parent);
    m_configField->setPlaceholderText(tr("e.g. ~/.cloudflared/config.yml"));
    m_browseButton = new QPushButton(tr("Browse…"), parent);
    m_browseButton->setObjectName(QStringLiteral("browse"));
    m_browseButton->setAccessibleName(m_browseButton->text());
    m_configRow = fieldRow(m_configField, m_browseButton, parent);
    form->addRow(tr("Config file"), m_configRow);
    m_checkText = new QLabel(parent);
    m_checkText->setObjectName(QStringLiteral("checkText"));
    m_checkText->setTextFormat(Qt::PlainText);
    m_checkText->setWordWrap(true);
    m_checkText->setFont(UiStyle::captionFont());
    // Lets the user select and copy cloudflared's message.
    m_checkText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), m_checkText);

    m_startOnLaunchBox = new QCheckBox(tr("Start this tunnel when the app opens"), parent);
    m_startOnLaunchBox->setObjectName(QStringLiteral("startOnLaunch"));
    m_startOnLaunchBox->setAccessibleName(m_startOnLaunchBox->text());
    form->addRow(QString(), m_startOnLaunchBox);
}

// Makes the toggle and the panel it opens but places neither: the constructor adds both to its
// column, below the messages.
void TunnelEditor::buildOptions(QWidget* content)
{
    m_optionsToggle = new QToolButton(content);
    m_optionsToggle->setObjectName(QStringLiteral("optionsToggle"));
    m_optionsToggle->setText(tr("Connection options"));
    m_optionsToggle->setAccessibleName(m_optionsToggle->text());
    m_optionsToggle->setCheckable(true);
    m_optionsToggle->setAutoRaise(true);
    m_optionsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_optionsToggle->setFocusPolicy(Qt::StrongFocus);

    m_options = new QWidget(content);
    m_options->setObjectName(QStringLiteral("options"));
    auto* optionsLayout = new QVBoxLayout(m_options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    m_optionsForm = new FieldForm(m_options);
    optionsLayout->addWidget(m_optionsForm);
    FieldForm* form = m_optionsForm;
    m_protocolBox = optionBox(QStringLiteral("protocol"), tr("Protocol"),
        { { tr("Automatic"), QString() }, { tr("QUIC"), u"quic"_s }, { tr("HTTP/2"), u"http2"_s } }, m_options);
    form->addRow(tr("Protocol"), m_protocolBox);
    m_ipVersionBox = optionBox(QStringLiteral("ipVersion"), tr("IP version"),
        { { tr("cloudflared's default"), QString() }, { tr("IPv4"), u"4"_s }, { tr("IPv6"), u"6"_s },
            { tr("Automatic"), u"auto"_s } },
        m_options);
    form->addRow(tr("IP version"), m_ipVersionBox);
    auto* hint = captionLabel(tr("Where UDP is blocked, HTTP/2 may connect when QUIC cannot."), m_options);
    hint->setWordWrap(true);
    form->addRow(QString(), hint);
}

// The chooser decides for a new tunnel, the record for a stored one. The record's kind may be one
// this version does not know, so callers that act on the kind also look at m_known or have a
// fallback for other strings.
QString TunnelEditor::kind() const
{
    if (m_kindChooser)
        return m_kindChooser->currentData().toString();
    return m_tunnel ? m_tunnel->kindName() : tokenKind;
}

// Does nothing for a stored tunnel or for a kind the chooser lacks. A real change emits the
// chooser's signal, which brings the rows and the Save button into line.
void TunnelEditor::setKind(const QString& kind)
{
    if (!m_kindChooser)
        return;
    const int index = m_kindChooser->findData(kind);
    if (index >= 0)
        m_kindChooser->setCurrentIndex(index);
}

// Fits the form to the kind in force. For an unknown kind all four flags are false, which leaves
// the kind and a read-only name with the explanation below them. A new kind needs its rows
// switched here as well as its rules in canSave() and recordFromFields().
void TunnelEditor::showKind()
{
    const QString shown = kind();
    const bool token = m_known && shown == tokenKind;
    const bool quick = m_known && shown == quickKind;
    const bool forward = m_known && shown == forwardKind;
    const bool config = m_known && shown == configKind;
    m_form->setRowShown(m_hostnameField, token || forward);
    m_hostnameLabel->setText(forward ? tr("Application") : tr("Hostname"));
    m_hostnameField->setAccessibleName(m_hostnameLabel->text());
    m_form->setLabelsAbove(m_form->areLabelsAbove()); // the labels' column fits the new label
    m_hostnameField->setPlaceholderText(
        forward ? tr("e.g. ssh.example.com") : tr("e.g. staging.example.com (optional)"));
    m_form->setRowShown(m_tokenRow, token);
    m_form->setRowShown(m_urlField, quick);
    m_form->setRowShown(m_listenField, forward);
    m_form->setRowShown(m_listenHint, forward);
    m_form->setRowShown(m_clientIdField, forward);
    m_form->setRowShown(m_secretRow, forward);
    m_form->setRowShown(m_configRow, config);
    // An empty check row would still take up space in the form, so it is shown only while it has
    // something to say.
    m_form->setRowShown(m_checkText, config && !m_checkText->text().isEmpty());
    m_form->setRowShown(m_startOnLaunchBox, m_known);
    m_nameField->setReadOnly(!m_known);
    // A forward's `access tcp` takes no connection options.
    m_optionsToggle->setVisible(token || quick || config);
    m_options->setVisible(m_optionsToggle->isVisible() && m_optionsToggle->isChecked());
    m_explanation->setText(UiStyle::richTextWithCode(explanationFor(m_known ? shown : QString())));
}

// isHidden() looks at the panel's own flag, so the answer does not depend on whether the window is
// on screen.
bool TunnelEditor::areOptionsShown() const
{
    return !m_options->isHidden();
}

void TunnelEditor::setOptionsShown(bool shown)
{
    // setChecked() emits toggled, which calls this method once more with the same value. That
    // inner call finds the states equal, so the recursion ends there, and the lines below run
    // twice with the same result.
    if (m_optionsToggle->isChecked() != shown)
        m_optionsToggle->setChecked(shown); // comes back here through toggled
    m_optionsToggle->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    // isVisible() is false while any ancestor is hidden. load() can open the options because it
    // runs from showEvent(), when the toggle is already on screen.
    m_options->setVisible(shown && m_optionsToggle->isVisible());
}

// Takes a newer record of the same tunnel but leaves the fields alone, so typing in progress is
// not overwritten; they follow at the next load(). A record with another id is ignored, as is any
// record while the editor is making a new tunnel.
void TunnelEditor::setTunnel(const TunnelConfig& tunnel)
{
    if (m_tunnel && m_tunnel->id == tunnel.id)
        m_tunnel = tunnel;
}

// Runs at each show and sets the fields back to the record's values. The token and the service
// token are left out: their fields keep what they hold.
void TunnelEditor::load()
{
    if (!m_tunnel)
        return;
    m_nameField->setText(m_tunnel->name);
    m_hostnameField->setText(m_tunnel->hostname);
    m_startOnLaunchBox->setChecked(m_tunnel->startOnLaunch);
    m_urlField->setText(m_tunnel->url.value_or(QString()));
    m_listenField->setText(m_tunnel->listen.value_or(QString::fromUtf16(TunnelInput::defaultListenAddress)));
    m_configField->setText(m_tunnel->configFile.value_or(QString()));
    // The shown index is remembered so that recordFromFields() can tell an untouched box from a
    // choice. A stored protocol the box does not offer shows as index 0; if the box still stands
    // at 0 on saving, the record keeps its own value.
    m_loadedProtocol = optionIndex(m_protocolBox, m_tunnel->protocol);
    m_loadedIpVersion = optionIndex(m_ipVersionBox, m_tunnel->edgeIpVersion);
    m_protocolBox->setCurrentIndex(m_loadedProtocol);
    m_ipVersionBox->setCurrentIndex(m_loadedIpVersion);
    // Options the user once set are in view.
    if (m_tunnel->protocol || m_tunnel->edgeIpVersion)
        setOptionsShown(true);
}

// Complains about text that is wrong, not about text that is missing: an empty service, hostname
// or config path gives no message here and is refused by canSave() instead. A fresh form therefore
// doesn't open with errors for fields nobody has reached yet.
QString TunnelEditor::inputProblem() const
{
    if (!m_known)
        return QString();
    const QString shown = kind();
    if (shown == quickKind) {
        if (!m_urlField->text().trimmed().isEmpty() && !TunnelInput::localServiceUrl(m_urlField->text()))
            return tr("The local service must be an http:// or https:// address with a host, such as "
                      "http://localhost:8080, or a port number.");
    } else if (shown == forwardKind) {
        if (!m_hostnameField->text().trimmed().isEmpty() && !TunnelInput::applicationHostname(m_hostnameField->text()))
            return tr("The application is named by its hostname, such as ssh.example.com.");
        if (!TunnelInput::listenAddress(m_listenField->text()))
            return tr("The local address must be HOST:PORT with a port from 1 to 65535, such as 127.0.0.1:2222.");
        // Both empty or both filled is fine; only a half pair fails. An ID "abc" with an empty
        // secret compares false with true and gives the message.
        if (m_clientIdField->text().trimmed().isEmpty() != m_clientSecretField->text().trimmed().isEmpty())
            return tr("A service token needs both its client ID and its client secret.");
    } else if (shown == configKind) {
        if (!m_configField->text().trimmed().isEmpty()
            && !TunnelInput::configFilePath(m_configField->text(), QDir::homePath()))
            return tr("Enter the config file's full path, such as ~/.cloudflared/config.yml.");
    }
    return QString();
}

// Needs a name, no reported problem and the field its kind can't do without. An unparsable listen
// address or a half service token is already caught by inputProblem(), so the forward branch asks
// only for the hostname.
bool TunnelEditor::canSave() const
{
    if (!m_known || trimmedNarrow(m_nameField->text()).isEmpty() || !inputProblem().isEmpty())
        return false;
    const QString shown = kind();
    // A stored tunnel may be saved with the token field empty; a new one needs a token. The
    // warning about an unusual prefix does not prevent saving.
    if (shown == tokenKind)
        return m_tunnel || !Token::normalize(m_tokenField->text()).isEmpty();
    if (shown == quickKind)
        return TunnelInput::localServiceUrl(m_urlField->text()).has_value();
    if (shown == forwardKind)
        return TunnelInput::applicationHostname(m_hostnameField->text()).has_value();
    if (shown == configKind)
        return TunnelInput::configFilePath(m_configField->text(), QDir::homePath()).has_value();
    // A kind without a rule above can't be saved.
    return false;
}

bool TunnelEditor::isTokenWarningShown() const
{
    return !m_warning->isHidden();
}

// Works everything out from the present fields and m_saving, so it may be called at any time and
// as often as needed. It must not change one of the connected fields, as that would call it again
// through textChanged.
void TunnelEditor::refresh()
{
    if (m_tunnel)
        m_header->setText(m_nameField->text().isEmpty() ? tr("Tunnel") : Text::isolated(m_nameField->text()));
    else
        m_header->setText(tr("New Tunnel"));

    const QString token = m_tokenField->text();
    // The prefix is tested after normalize(), so a pasted command is judged by the token in it. An
    // empty field gives no warning.
    m_warning->setHidden(
        kind() != tokenKind || !m_known || token.isEmpty() || Token::normalize(token).startsWith(Token::prefix()));
    const QString problem = inputProblem();
    m_inputProblem->setText(problem);
    m_inputProblem->setHidden(problem.isEmpty());

    const std::optional<TunnelInput::ListenAddress> listen = TunnelInput::listenAddress(m_listenField->text());
    // Text that does not parse as an address also gets the loopback hint; the error itself comes
    // from inputProblem().
    if (listen && !listen->loopback) {
        m_listenHint->setText(tr("Other computers that reach %1 can use this forward too.").arg(listen->host));
        UiStyle::setForeground(m_listenHint, UiStyle::orange());
    } else {
        m_listenHint->setText(tr("A loopback address (127.0.0.1) keeps the forward to this computer; enter "
                                 "another address only to share it with your network."));
        UiStyle::setForeground(m_listenHint, UiStyle::secondary(m_listenHint->palette()));
    }
    m_saveButton->setEnabled(canSave() && !m_saving);
}

// Brings the run button and the state text up to date, and keeps a countdown in the text going by
// setting the timer for its next change.
void TunnelEditor::refreshRunState()
{
    if (!m_tunnel || !m_runButton)
        return;
    const TunnelState state = m_manager.state(m_tunnel->id);
    // A tunnel waiting to restart is on for the user: Stop ends the restarts.
    m_runButton->setText(state.isActive() ? tr("Stop") : tr("Start"));
    m_runButton->setAccessibleName(m_runButton->text());
    m_stateText->setFullText(state.label(), state.restartSuffix().size());
    // When the timer fires it calls this method again, which sets the next wait. The chain ends
    // when the label has no further change due or the editor is out of sight; showEvent() picks it
    // up again.
    const std::optional<qint64> nextSecond = state.untilLabelChanges();
    if (nextSecond && isVisible())
        m_countdownTimer->start(int(*nextSecond));
    else
        m_countdownTimer->stop();
}

void TunnelEditor::toggleReveal()
{
    m_revealToken = !m_revealToken;
    setRevealed(m_tokenField, m_revealButton, m_revealToken);
}

void TunnelEditor::toggleRevealSecret()
{
    m_revealSecret = !m_revealSecret;
    setRevealed(m_clientSecretField, m_revealSecretButton, m_revealSecret);
}

void TunnelEditor::browseConfigFile()
{
    const std::optional<QString> typed = TunnelInput::configFilePath(m_configField->text(), QDir::homePath());
    const QString ownFolder = QDir::home().filePath(u".cloudflared"_s);
    // Starts in the typed file's folder if the path parses, else in ~/.cloudflared if that exists,
    // else in the home folder. A typed /srv/a/config.yml starts in /srv/a.
    const QString start
        = typed ? QFileInfo(*typed).absolutePath() : (QFileInfo(ownFolder).isDir() ? ownFolder : QDir::homePath());
    // Not modal to the event loop: the window goes on while the dialog is open.
    auto* dialog = new QFileDialog(
        this, tr("Choose a config file"), start, tr("cloudflared configuration (*.yml *.yaml);;All files (*)"));
    dialog->setObjectName(QStringLiteral("configFileDialog"));
    // open() returns at once, so the dialog has to outlive this method and delete itself when it
    // closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Setting the text counts as an edit: it clears the last verdict and works out the Save button
    // again.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) { m_configField->setText(file); });
    dialog->open();
}

// Asks the manager for the state at the moment of the click instead of going by the button's text.
// The button changes when the manager reports the new state.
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

// Builds the record to store from the fields of the kind in force. A stored tunnel starts as a
// copy of its record, so whatever the editor has no field for is carried over unchanged. A new
// tunnel gets a fresh id at each call, so one save must use a single result throughout.
TunnelConfig TunnelEditor::recordFromFields() const
{
    const QString shown = kind();
    TunnelConfig record;
    if (m_tunnel) {
        record = *m_tunnel;
    } else {
        record.id = QUuid::createUuid();
        // A token tunnel's record keeps the form earlier versions read.
        if (shown != tokenKind)
            record.kind = shown;
    }
    record.name = trimmedNarrow(m_nameField->text());
    record.startOnLaunch = m_startOnLaunchBox->isChecked();
    if (shown == tokenKind) {
        record.hostname = trimmedNarrow(m_hostnameField->text());
    } else if (shown == quickKind) {
        record.url = TunnelInput::localServiceUrl(m_urlField->text());
    } else if (shown == forwardKind) {
        record.hostname = TunnelInput::applicationHostname(m_hostnameField->text()).value_or(QString());
        if (const auto listen = TunnelInput::listenAddress(m_listenField->text()))
            record.listen = listen->text;
    } else if (shown == configKind) {
        record.configFile = TunnelInput::configFilePath(m_configField->text(), QDir::homePath());
    }
    // The options are out of sight for a forward, so a stored record's values for them are left
    // alone.
    if (shown != forwardKind) {
        // Left as they were, the record's own values stay (also ones this version does not offer).
        if (m_protocolBox->currentIndex() != m_loadedProtocol)
            record.protocol = optionValue(m_protocolBox);
        if (m_ipVersionBox->currentIndex() != m_loadedIpVersion)
            record.edgeIpVersion = optionValue(m_ipVersionBox);
    }
    return record;
}

// The typed secret in the form the manager is given, or nullopt if there is none to hand over. A
// service token's two halves become one string, and a half pair counts as none.
std::optional<QString> TunnelEditor::secretFromFields() const
{
    const QString shown = kind();
    if (shown == tokenKind) {
        const QString token = Token::normalize(m_tokenField->text());
        return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    }
    if (shown == forwardKind) {
        const ServiceToken serviceToken { m_clientIdField->text().trimmed(), m_clientSecretField->text().trimmed() };
        if (serviceToken.clientID.isEmpty() || serviceToken.clientSecret.isEmpty())
            return std::nullopt;
        return serviceToken.encode();
    }
    return std::nullopt; // quick and config tunnels keep nothing in the keyring
}

// Tests canSave() and m_saving itself instead of relying on the button being disabled, so a call
// from elsewhere can't start a second save. A config tunnel goes on in the check's finished
// handler, the other kinds go straight to store().
void TunnelEditor::save()
{
    if (!canSave() || m_saving)
        return;
    // The keyring and the check may take a moment: no second save meanwhile,
    // and the outcome is shown when it is known.
    m_saving = true;
    m_saveButton->setEnabled(false);
    if (kind() == configKind) {
        m_checkText->setText(tr("Checking the ingress rules with cloudflared…"));
        // The text uses the quiet colour while the check runs; showCheckFailure() turns it red
        // again for a verdict.
        UiStyle::setForeground(m_checkText, UiStyle::secondary(m_checkText->palette()));
        m_form->setRowShown(m_checkText, true);
        m_ingressCheck->start(m_manager.preferences().cloudflaredPath(),
            TunnelInput::configFilePath(m_configField->text(), QDir::homePath()).value_or(QString()));
        return;
    }
    store();
}

// Passes record and secret to the manager, which reports through the callback, perhaps after this
// method has returned.
void TunnelEditor::store()
{
    const TunnelConfig record = recordFromFields();
    const std::optional<QString> secret = secretFromFields();
    // The editor may be deleted before the manager answers; the guarded pointer is null by then
    // and the callback does nothing. The id is copied into the callback because the record is
    // local.
    const QPointer<TunnelEditor> self(this);
    const QUuid id = record.id;
    const auto done = [self, id](const std::optional<QString>& error) {
        if (self)
            self->finishSave(id, error);
    };
    if (m_tunnel)
        m_manager.update(record, secret, done);
    else
        m_manager.add(record, secret, done);
}

// With nullopt it clears the text and hides the row. The row appears only for a config tunnel, so
// a verdict can't show up under another kind.
void TunnelEditor::showCheckFailure(const std::optional<QString>& failure)
{
    m_checkText->setText(failure ? tr("cloudflared does not accept this file: %1").arg(*failure) : QString());
    UiStyle::setForeground(m_checkText, UiStyle::red());
    m_form->setRowShown(m_checkText, failure.has_value() && m_known && kind() == configKind);
}

// The label keeps its text when a later save hides it, so the hidden state is what tells that
// there is no error now.
QString TunnelEditor::saveError() const
{
    return m_saveError->isHidden() ? QString() : m_saveError->text();
}

// Both add() and update() end here. The flag is cleared before refresh(), which would otherwise
// leave Save disabled. On an error the method returns before saved() is emitted, and the loaded
// indices stay, so another try still counts the same options as changed.
void TunnelEditor::finishSave(const QUuid& id, const std::optional<QString>& error)
{
    m_saving = false;
    refresh();
    if (error) {
        // What is shown is what is stored: no "Saved", and the typed secrets
        // stay for another try.
        m_saveError->setText(*error);
        m_saveError->show();
        return;
    }
    m_saveError->hide();
    // Empty fields bring the placeholders back and keep the next save from handing over the same
    // secret again. The loaded indices move to what is now stored, so an option changed back later
    // counts as a change.
    if (m_tunnel) {
        m_tokenField->clear();
        m_clientIdField->clear();
        m_clientSecretField->clear();
        // What was saved is now what was loaded.
        m_loadedProtocol = m_protocolBox->currentIndex();
        m_loadedIpVersion = m_ipVersionBox->currentIndex();
    }
    // A receiver may replace this editor (a new tunnel becomes an edited
    // one); the confirmation then belongs to an editor that is gone.
    const QPointer<TunnelEditor> self(this);
    Q_EMIT saved(id);
    if (self)
        showSavedFeedback();
}

void TunnelEditor::showSavedFeedback()
{
    // Set before the fade starts, so that the finished handler leaves the label on show.
    m_savedFeedback = true;
    m_savedFade->stop();
    m_savedLabel->show();
    // Starts at the present opacity, so a save in the middle of a fade-out does not make the label
    // jump: from 0.4 it rises to 1.0 in the usual 180 ms.
    m_savedFade->setStartValue(static_cast<QGraphicsOpacityEffect*>(m_savedLabel->graphicsEffect())->opacity());
    m_savedFade->setEndValue(1.0);
    m_savedFade->start();
    // Each save hides the confirmation on its own schedule; a later save does
    // not postpone an earlier one's hide.
    QTimer::singleShot(savedFeedbackMs, Qt::PreciseTimer, this, &TunnelEditor::hideSavedFeedback);
}

// After two quick saves two timers are pending. The first to fire clears the flag and fades the
// label out; the second finds the flag cleared and returns.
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

// The fields are loaded before refresh() judges them. refresh() is called even so, because load()
// triggers it only through fields whose text changes. refreshRunState() starts the countdown,
// which does not run while the editor is hidden.
void TunnelEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
    refresh();
    refreshRunState();
}

// A state change while the editor is hidden still updates the texts but does not restart the
// timer, as refreshRunState() looks at isVisible().
void TunnelEditor::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_countdownTimer->stop();
}

// Switches between a wide and a narrow arrangement at wrapRowsBelow. Each part first compares how
// it stands with how it should, so a resize that does not cross the limit moves nothing, and the
// resize that a rearrangement may cause does not set off another.
void TunnelEditor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Labels above their fields where beside them the fields would be too narrow to use.
    const bool narrow = width() < wrapRowsBelow;
    bool rearranged = false;
    if (m_form->areLabelsAbove() != narrow) {
        m_form->setLabelsAbove(narrow);
        m_optionsForm->setLabelsAbove(narrow);
        rearranged = true;
    }
    // The state text goes above the buttons where beside them it would have no room.
    if (m_stateText) {
        // indexOf() gives -1 for a widget that is not in the row, so the layout itself records
        // where the text is.
        const bool above = m_stateRow->indexOf(m_stateText) >= 0;
        if (above != narrow) {
            if (above) {
                m_stateRow->removeWidget(m_stateText);
                // Position 1 is right after the run button, with the same stretch as the
                // constructor gave it.
                m_buttonRow->insertWidget(1, m_stateText, 1);
            } else {
                m_buttonRow->removeWidget(m_stateText);
                m_stateRow->addWidget(m_stateText, 1);
            }
            rearranged = true;
        }
    }
    if (rearranged)
        layout()->activate(); // at this size now, not on a later turn
}

// Outside a QDialog, Qt does not press the default button on Return, so this widget does it. The
// keypad's Enter carries KeypadModifier, which is masked out; Return with Shift or Ctrl goes to
// the base class.
void TunnelEditor::keyPressEvent(QKeyEvent* event)
{
    // Return stands for the default button, but only while it may be pressed.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_saveButton->isEnabled())
            m_saveButton->click();
        // Accepted even while Save is disabled, so that the key does not travel on to a parent and
        // act there.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

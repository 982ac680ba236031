<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>Autostart</name>
    <message>
        <source>the folder could not be created</source>
        <translation>der Ordner konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>Could not remove %1: %2</source>
        <translation>%1 konnte nicht entfernt werden: %2</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>CloudflaredVersion</name>
    <message>
        <source>Update it with your package manager.</source>
        <translation>Aktualisieren Sie es mit Ihrer Paketverwaltung.</translation>
    </message>
    <message>
        <source>Download the new release from Cloudflare and put it in place of %1.</source>
        <translation>Laden Sie die neue Version von Cloudflare herunter und ersetzen Sie damit %1.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Runs and watches cloudflared tunnels from the system tray.
With no option, starts Pipewick or shows its Settings window.</source>
        <translation>Startet und überwacht cloudflared-Tunnel aus dem Infobereich der Leiste.
Ohne Option wird Pipewick gestartet oder sein Einstellungsfenster gezeigt.</translation>
    </message>
    <message>
        <source>Stop every running tunnel.</source>
        <translation>Stoppt alle laufenden Tunnel.</translation>
    </message>
    <message>
        <source>Stop the tunnels and quit Pipewick.</source>
        <translation>Stoppt die Tunnel und beendet Pipewick.</translation>
    </message>
    <message>
        <source>unexpected argument “%1” (see --help).</source>
        <translation>unerwartetes Argument „%1“ (siehe --help).</translation>
    </message>
    <message>
        <source>choose one of --%1 (see --help).</source>
        <translation>bitte nur eine von --%1 angeben (siehe --help).</translation>
    </message>
    <message>
        <source>Pipewick is not running, so it has no tunnels to stop.</source>
        <translation>Pipewick läuft nicht, es gibt also keine Tunnel zu stoppen.</translation>
    </message>
    <message>
        <source>Pipewick is not running.</source>
        <translation>Pipewick läuft nicht.</translation>
    </message>
    <message>
        <source>another Pipewick holds %1 but does not answer.</source>
        <translation>ein anderes Pipewick belegt %1, antwortet aber nicht.</translation>
    </message>
    <message>
        <source>Show the Tunnel Logs window (starting Pipewick when it is not running).</source>
        <translation>Zeigt das Fenster „Tunnel-Protokolle“ (und startet Pipewick, wenn es nicht läuft).</translation>
    </message>
    <message>
        <source>the running Pipewick is busy and did not answer within %1 seconds; it may still carry out the request.</source>
        <translation>das laufende Pipewick ist beschäftigt und hat nicht binnen %1 Sekunden geantwortet; es führt die Anfrage womöglich noch aus.</translation>
    </message>
    <message>
        <source>the running Pipewick does not understand “--%1”; is it an older version?</source>
        <translation>das laufende Pipewick versteht „--%1“ nicht; ist es eine ältere Version?</translation>
    </message>
    <message>
        <source>another Pipewick already runs with the settings in %1, but it cannot be reached at %2 (was it started with another XDG_RUNTIME_DIR?).</source>
        <translation>ein anderes Pipewick läuft bereits mit den Einstellungen in %1, ist aber unter %2 nicht erreichbar (wurde es mit einem anderen XDG_RUNTIME_DIR gestartet?).</translation>
    </message>
    <message>
        <source>%1; going on without the guard against a second Pipewick.</source>
        <translation>%1; es geht ohne den Schutz vor einem zweiten Pipewick weiter.</translation>
    </message>
    <message>
        <source>could not listen on %1.</source>
        <translation>konnte auf %1 nicht lauschen.</translation>
    </message>
    <message>
        <source>Print every tunnel of the running Pipewick: name, kind, state, connections and address.</source>
        <translation>Gibt alle Tunnel des laufenden Pipewick aus: Name, Art, Zustand, Verbindungen und Adresse.</translation>
    </message>
    <message>
        <source>With --status: print them as JSON.</source>
        <translation>Mit --status: als JSON ausgeben.</translation>
    </message>
    <message>
        <source>name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Print the address of the quick tunnel &lt;name&gt;, waiting up to %1 seconds for it.</source>
        <translation>Gibt die Adresse des Schnelltunnels &lt;Name&gt; aus und wartet bis zu %1 Sekunden auf sie.</translation>
    </message>
    <message>
        <source>Start the tunnel &lt;name&gt;.</source>
        <translation>Startet den Tunnel &lt;Name&gt;.</translation>
    </message>
    <message>
        <source>Stop the tunnel &lt;name&gt;.</source>
        <translation>Stoppt den Tunnel &lt;Name&gt;.</translation>
    </message>
    <message>
        <source>--json goes with --status (see --help).</source>
        <translation>--json gehört zu --status (siehe --help).</translation>
    </message>
    <message>
        <source>--%1 needs the name of a tunnel (see --help).</source>
        <translation>--%1 braucht den Namen eines Tunnels (siehe --help).</translation>
    </message>
</context>
<context>
    <name>ConfigKind</name>
    <message>
        <source>No config file: choose one in Settings</source>
        <translation>Keine Konfigurationsdatei: in den Einstellungen auswählen</translation>
    </message>
    <message>
        <source>The credentials file %1 does not exist</source>
        <translation>Die Datei mit den Zugangsdaten %1 existiert nicht</translation>
    </message>
    <message>
        <source>The config file %1 does not exist</source>
        <translation>Die Konfigurationsdatei %1 existiert nicht</translation>
    </message>
    <message>
        <source>The last ingress rule of the config file must match everything: it may have no hostname or path</source>
        <translation>Die letzte Ingress-Regel der Konfigurationsdatei muss alles erfassen: ohne Hostnamen und ohne Pfad</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>Show Log</source>
        <translation>Protokoll anzeigen</translation>
    </message>
</context>
<context>
    <name>EmptySelectionView</name>
    <message>
        <source>Add Tunnel</source>
        <translation>Tunnel hinzufügen</translation>
    </message>
    <message>
        <source>Select a tunnel</source>
        <translation>Wählen Sie einen Tunnel</translation>
    </message>
    <message>
        <source>No tunnels configured</source>
        <translation>Keine Tunnel eingerichtet</translation>
    </message>
</context>
<context>
    <name>ForwardKind</name>
    <message>
        <source>No application to forward to: set its hostname in Settings</source>
        <translation>Keine Anwendung zum Weiterleiten: Hostnamen in den Einstellungen eintragen</translation>
    </message>
    <message>
        <source>The service token in the keyring cannot be read: enter it again in Settings</source>
        <translation>Das Service-Token im Schlüsselbund ist nicht lesbar: in den Einstellungen neu eintragen</translation>
    </message>
    <message>
        <source>The local address %1 is already in use</source>
        <translation>Die lokale Adresse %1 ist schon belegt</translation>
    </message>
    <message>
        <source>Port %1 is already in use</source>
        <translation>Port %1 ist schon belegt</translation>
    </message>
    <message>
        <source>Listening on %1</source>
        <translation>Lauscht auf %1</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsView</name>
    <message>
        <source>cloudflared path</source>
        <translation>Pfad zu cloudflared</translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation>Durchsuchen …</translation>
    </message>
    <message>
        <source>Detect</source>
        <translation>Erkennen</translation>
    </message>
    <message>
        <source>Show in the task bar and Alt+Tab</source>
        <translation>In der Taskleiste und bei Alt+Tab zeigen</translation>
    </message>
    <message>
        <source>Not available on Wayland: it lets no program leave the task bar.</source>
        <translation>Unter Wayland nicht verfügbar: Dort kann sich kein Programm aus der Taskleiste heraushalten.</translation>
    </message>
    <message>
        <source>Handy when the tray is hidden or full: some desktops show no tray icons at all. Right-click the task-bar entry to stop tunnels or open the log.</source>
        <translation>Praktisch, wenn der Infobereich verborgen oder voll ist: Manche Arbeitsumgebungen zeigen gar keine Symbole im Infobereich. Ein Rechtsklick auf den Eintrag in der Taskleiste stoppt Tunnel oder öffnet das Protokoll.</translation>
    </message>
    <message>
        <source>Open Pipewick at login</source>
        <translation>Pipewick bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Notify me when a tunnel fails or loses its connection</source>
        <translation>Benachrichtigen, wenn ein Tunnel ausfällt oder seine Verbindung verliert</translation>
    </message>
    <message>
        <source>cloudflared found</source>
        <translation>cloudflared gefunden</translation>
    </message>
    <message>
        <source>cloudflared not found. Install `cloudflared`, then press Detect.</source>
        <translation>cloudflared nicht gefunden. Installieren Sie `cloudflared` und klicken Sie dann auf „Erkennen“.</translation>
    </message>
    <message>
        <source>Choose cloudflared</source>
        <translation>cloudflared auswählen</translation>
    </message>
    <message>
        <source>Restart tunnels that stop unexpectedly</source>
        <translation>Unerwartet beendete Tunnel neu starten</translation>
    </message>
    <message>
        <source>cloudflared %1 is outdated; %2 is available</source>
        <translation>cloudflared %1 ist veraltet; %2 ist verfügbar</translation>
    </message>
    <message>
        <source>cloudflared %1</source>
        <translation>cloudflared %1</translation>
    </message>
</context>
<context>
    <name>IngressCheck</name>
    <message>
        <source>cloudflared did not answer within %1 s</source>
        <translation>cloudflared hat nicht innerhalb von %1 s geantwortet</translation>
    </message>
    <message>
        <source>cloudflared not found at %1</source>
        <translation>cloudflared nicht gefunden unter %1</translation>
    </message>
    <message>
        <source>cloudflared ended unexpectedly</source>
        <translation>cloudflared wurde unerwartet beendet</translation>
    </message>
    <message>
        <source>cloudflared could not be started at %1</source>
        <translation>cloudflared unter %1 konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>cloudflared exited (code %1)</source>
        <translation>cloudflared wurde beendet (Code %1)</translation>
    </message>
</context>
<context>
    <name>InstanceLock</name>
    <message>
        <source>Could not make the folder of %1: %2</source>
        <translation>Der Ordner für %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Could not open %1: %2</source>
        <translation>%1 konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Could not lock %1: %2</source>
        <translation>%1 konnte nicht gesperrt werden: %2</translation>
    </message>
</context>
<context>
    <name>KindText</name>
    <message>
        <source>Token</source>
        <translation>Token</translation>
    </message>
    <message>
        <source>Quick</source>
        <translation>Quick-Tunnel</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Weiterleitung</translation>
    </message>
    <message>
        <source>Config file</source>
        <translation>Konfigurationsdatei</translation>
    </message>
    <message>
        <source>Needs a newer Pipewick</source>
        <translation>Braucht ein neueres Pipewick</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <comment>tunnel kind, what sets the tunnel apart</comment>
        <translation>%1 · %2</translation>
    </message>
</context>
<context>
    <name>LogLinesView</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
</context>
<context>
    <name>LogView</name>
    <message>
        <source>No tunnels configured</source>
        <translation>Keine Tunnel eingerichtet</translation>
    </message>
    <message>
        <source>Tunnel</source>
        <translation>Tunnel</translation>
    </message>
</context>
<context>
    <name>LoginNotices</name>
    <message>
        <source>Log in for %1</source>
        <translation>Anmeldung für %1</translation>
    </message>
    <message>
        <source>The forward to %1 waits for a login at %2.</source>
        <translation>Die Weiterleitung zu %1 wartet auf eine Anmeldung bei %2.</translation>
    </message>
    <message>
        <source>Open Login Page</source>
        <translation>Anmeldeseite öffnen</translation>
    </message>
</context>
<context>
    <name>MainMenu</name>
    <message>
        <source>Pipewick</source>
        <translation>Pipewick</translation>
    </message>
    <message>
        <source>About Pipewick</source>
        <translation>Über Pipewick</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Pipewick&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;Runs and watches cloudflared tunnels from the system tray.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;Pipewick&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;Startet und überwacht cloudflared-Tunnel aus dem Infobereich der Leiste.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <source>Hide Pipewick</source>
        <translation>Pipewick ausblenden</translation>
    </message>
    <message>
        <source>Quit Pipewick</source>
        <translation>Pipewick beenden</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>Ausschneiden</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>Tunnel Logs</source>
        <translation>Tunnel-Protokolle</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>MenuContent</name>
    <message>
        <source>1 More Tunnel</source>
        <translation>1 weiterer Tunnel</translation>
    </message>
    <message numerus="yes">
        <source>%n More Tunnels</source>
        <translation>
            <numerusform>%n weiterer Tunnel</numerusform>
            <numerusform>%n weitere Tunnel</numerusform>
        </translation>
    </message>
    <message>
        <source>No tunnels configured</source>
        <translation>Keine Tunnel eingerichtet</translation>
    </message>
    <message>
        <source>Add Tunnel…</source>
        <translation>Tunnel hinzufügen …</translation>
    </message>
    <message>
        <source>cloudflared not found</source>
        <translation>cloudflared nicht gefunden</translation>
    </message>
    <message>
        <source>Start All</source>
        <translation>Alle starten</translation>
    </message>
    <message>
        <source>Stop All</source>
        <translation>Alle stoppen</translation>
    </message>
    <message>
        <source>Log…</source>
        <translation>Protokoll …</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <source>Quit Pipewick</source>
        <translation>Pipewick beenden</translation>
    </message>
    <message>
        <source>Pipewick · %1/%2 connected</source>
        <translation>Pipewick · %1/%2 verbunden</translation>
    </message>
    <message>
        <source>Pipewick</source>
        <translation>Pipewick</translation>
    </message>
    <message>
        <source>Click to stop the tunnel</source>
        <translation>Klicken, um den Tunnel zu stoppen</translation>
    </message>
    <message>
        <source>Click to start the tunnel</source>
        <translation>Klicken, um den Tunnel zu starten</translation>
    </message>
    <message>
        <source>Open %1</source>
        <translation>%1 öffnen</translation>
    </message>
    <message>
        <source>Error · %1</source>
        <translation>Fehler · %1</translation>
    </message>
    <message>
        <source>Stopped · click to start</source>
        <translation>Gestoppt · zum Starten klicken</translation>
    </message>
    <message>
        <source>Stopped · %1</source>
        <translation>Gestoppt · %1</translation>
    </message>
    <message>
        <source>Copy Address</source>
        <translation>Adresse kopieren</translation>
    </message>
</context>
<context>
    <name>OwnCloudflaredConfig</name>
    <message>
        <source>Could not create the folder %1</source>
        <translation>Der Ordner %1 konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>Could not read %1: %2</source>
        <translation>%1 konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>The folder %1 may be changed by other users</source>
        <translation>Der Ordner %1 kann von anderen Benutzern geändert werden</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>Preferences</name>
    <message>
        <source>Could not save settings: %1</source>
        <translation>Die Einstellungen konnten nicht gespeichert werden: %1</translation>
    </message>
</context>
<context>
    <name>QueryOutput</name>
    <message>
        <source>NAME</source>
        <translation>NAME</translation>
    </message>
    <message>
        <source>KIND</source>
        <translation>ART</translation>
    </message>
    <message>
        <source>STATE</source>
        <translation>ZUSTAND</translation>
    </message>
    <message>
        <source>CONNECTIONS</source>
        <translation>VERBINDUNGEN</translation>
    </message>
    <message>
        <source>ADDRESS</source>
        <translation>ADRESSE</translation>
    </message>
    <message>
        <source>no tunnel is named “%1”.</source>
        <translation>kein Tunnel heißt „%1“.</translation>
    </message>
    <message>
        <source>more than one tunnel is named “%1”; give them different names in the Settings window.</source>
        <translation>mehrere Tunnel heißen „%1“; geben Sie ihnen im Einstellungsfenster verschiedene Namen.</translation>
    </message>
    <message>
        <source>“%1” is not a quick tunnel: only a quick tunnel is given an address.</source>
        <translation>„%1“ ist kein Schnelltunnel: Nur ein Schnelltunnel bekommt eine Adresse.</translation>
    </message>
    <message>
        <source>“%1” is not started (pipewick --start starts it).</source>
        <translation>„%1“ ist nicht gestartet (pipewick --start startet ihn).</translation>
    </message>
    <message>
        <source>“%1” stopped before it was given an address.</source>
        <translation>„%1“ wurde gestoppt, bevor er eine Adresse bekam.</translation>
    </message>
    <message>
        <source>“%1” was given no address within %2 seconds; its log may say why.</source>
        <translation>„%1“ hat in %2 Sekunden keine Adresse bekommen; sein Protokoll sagt vielleicht, warum.</translation>
    </message>
    <message>
        <source>the running Pipewick could not do it (%1).</source>
        <translation>das laufende Pipewick konnte es nicht ausführen (%1).</translation>
    </message>
</context>
<context>
    <name>QuickKind</name>
    <message>
        <source>No local service to publish: set its address in Settings</source>
        <translation>Kein lokaler Dienst zum Veröffentlichen: seine Adresse in den Einstellungen angeben</translation>
    </message>
    <message>
        <source>Cloudflare refused a new quick tunnel for now (too many requests)</source>
        <translation>Cloudflare lehnt vorerst einen neuen Schnelltunnel ab (zu viele Anfragen)</translation>
    </message>
    <message>
        <source>%1 · assigned, not reachable yet</source>
        <translation>%1 · zugewiesen, noch nicht erreichbar</translation>
    </message>
    <message>
        <source>%1 · connected</source>
        <translation>%1 · verbunden</translation>
    </message>
</context>
<context>
    <name>ReadinessWatch</name>
    <message>
        <source>Not ready %1 after the computer woke up: restarting</source>
        <translation>%1 nach dem Aufwachen des Computers nicht bereit: wird neu gestartet</translation>
    </message>
    <message>
        <source>Not ready for %1 with the network up</source>
        <translation>Seit %1 nicht bereit, obwohl das Netzwerk verfügbar ist</translation>
    </message>
    <message>
        <source>%1: ending cloudflared to start it again</source>
        <translation>%1: cloudflared wird beendet und neu gestartet</translation>
    </message>
    <message>
        <source>cloudflared&apos;s /ready has said not ready for %1 while its log shows a connection; the log decides the state</source>
        <translation>/ready von cloudflared meldet seit %1 „nicht bereit“, das Protokoll zeigt aber eine Verbindung; der Zustand folgt dem Protokoll</translation>
    </message>
    <message>
        <source>cloudflared&apos;s /ready has said ready for %1 while its log shows no connection; the log decides the state</source>
        <translation>/ready von cloudflared meldet seit %1 „bereit“, das Protokoll zeigt aber keine Verbindung; der Zustand folgt dem Protokoll</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
</context>
<context>
    <name>RestartCoordinator</name>
    <message>
        <source>Network is back: restarting now</source>
        <translation>Netzwerk wieder da: Neustart jetzt</translation>
    </message>
    <message>
        <source>No network: restarting when it is back (next try in %1 s)</source>
        <translation>Kein Netzwerk: Neustart, sobald es wieder da ist (nächster Versuch in %1 s)</translation>
    </message>
    <message>
        <source>Restarting in %1 s</source>
        <translation>Neustart in %1 s</translation>
    </message>
</context>
<context>
    <name>RunnerLogView</name>
    <message>
        <source>Log</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
</context>
<context>
    <name>SecretStore</name>
    <message>
        <source>the keyring did not answer within %1 seconds</source>
        <translation>der Schlüsselbund hat nicht binnen %1 Sekunden geantwortet</translation>
    </message>
    <message>
        <source>the keyring is locked</source>
        <translation>der Schlüsselbund ist gesperrt</translation>
    </message>
    <message>
        <source>there is no default keyring</source>
        <translation>es gibt keinen Standard-Schlüsselbund</translation>
    </message>
    <message>
        <source>the keyring refused it</source>
        <translation>der Schlüsselbund hat es abgelehnt</translation>
    </message>
    <message>
        <source>no answer</source>
        <translation>keine Antwort</translation>
    </message>
    <message>
        <source>no Secret Service</source>
        <translation>kein Secret Service</translation>
    </message>
    <message>
        <source>the search failed</source>
        <translation>die Suche ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>the token could not be replaced</source>
        <translation>das Token konnte nicht ersetzt werden</translation>
    </message>
    <message>
        <source>the default keyring could not be opened</source>
        <translation>der Standard-Schlüsselbund konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>the item could not be created</source>
        <translation>der Eintrag konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>the token could not be deleted</source>
        <translation>das Token konnte nicht gelöscht werden</translation>
    </message>
    <message>
        <source>libsecret could not be loaded: %1</source>
        <translation>libsecret konnte nicht geladen werden: %1</translation>
    </message>
</context>
<context>
    <name>SettingsStore</name>
    <message>
        <source>Could not remove the stale lock %1: %2</source>
        <translation>Die verwaiste Sperrdatei %1 konnte nicht entfernt werden: %2</translation>
    </message>
    <message>
        <source>the file could not be written</source>
        <translation>die Datei konnte nicht geschrieben werden</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Tunnel</source>
        <translation>Tunnel</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
</context>
<context>
    <name>StatusIcon</name>
    <message>
        <source>No active tunnels</source>
        <translation>Keine aktiven Tunnel</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>Verbindung wird aufgebaut</translation>
    </message>
    <message>
        <source>Tunnels connected</source>
        <translation>Tunnel verbunden</translation>
    </message>
    <message>
        <source>A tunnel has a problem</source>
        <translation>Ein Tunnel hat ein Problem</translation>
    </message>
</context>
<context>
    <name>TrayController</name>
    <message>
        <source>Pipewick: no active tunnels</source>
        <translation>Pipewick: keine aktiven Tunnel</translation>
    </message>
    <message>
        <source>Pipewick: connecting</source>
        <translation>Pipewick: Verbindung wird aufgebaut</translation>
    </message>
    <message numerus="yes">
        <source>Pipewick: %1 of %n tunnels connected</source>
        <translation>
            <numerusform>Pipewick: %1 von %n Tunnel verbunden</numerusform>
            <numerusform>Pipewick: %1 von %n Tunneln verbunden</numerusform>
        </translation>
    </message>
    <message>
        <source>Pipewick: a tunnel has a problem</source>
        <translation>Pipewick: Ein Tunnel hat ein Problem</translation>
    </message>
</context>
<context>
    <name>TunnelAlerts</name>
    <message>
        <source>Tunnel back: %1</source>
        <translation>Tunnel wieder verbunden: %1</translation>
    </message>
    <message>
        <source>Tunnel reconnecting: %1</source>
        <translation>Tunnel verbindet sich neu: %1</translation>
    </message>
    <message>
        <source>No connection for 30 seconds.</source>
        <translation>Seit 30 Sekunden keine Verbindung.</translation>
    </message>
    <message>
        <source>Tunnel failed: %1</source>
        <translation>Tunnel ausgefallen: %1</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <comment>tunnel name: failure</comment>
        <translation>%1: %2</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>und %n weiterer</numerusform>
            <numerusform>und %n weitere</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n tunnels failed: %1</source>
        <translation>
            <numerusform>%n Tunnel ausgefallen: %1</numerusform>
            <numerusform>%n Tunnel ausgefallen: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>, </source>
        <comment>between tunnel names</comment>
        <translation>, </translation>
    </message>
    <message>
        <source>Tunnel not connected: %1</source>
        <translation>Tunnel nicht verbunden: %1</translation>
    </message>
    <message>
        <source>Not connected after 1 minute: %1</source>
        <translation>Nach 1 Minute nicht verbunden: %1</translation>
    </message>
    <message>
        <source>Not connected after 1 minute.</source>
        <translation>Nach 1 Minute nicht verbunden.</translation>
    </message>
    <message>
        <source>Restarting when the network is back.</source>
        <translation>Neustart, sobald das Netzwerk wieder da ist.</translation>
    </message>
    <message>
        <source>Restarting in %1 s.</source>
        <translation>Neustart in %1 s.</translation>
    </message>
    <message>
        <source>cloudflared %1 is available</source>
        <translation>cloudflared %1 ist verfügbar</translation>
    </message>
    <message>
        <source>Pipewick runs cloudflared %1. %2</source>
        <translation>Pipewick verwendet cloudflared %1. %2</translation>
    </message>
    <message>
        <source>New address: %1</source>
        <translation>Neue Adresse: %1</translation>
    </message>
    <message>
        <source>The tunnel was given a new address: %1</source>
        <translation>Der Tunnel hat eine neue Adresse bekommen: %1</translation>
    </message>
</context>
<context>
    <name>TunnelEditor</name>
    <message>
        <source>e.g. Orchardly Staging</source>
        <translation>z. B. Orchardly Staging</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>e.g. staging.example.com (optional)</source>
        <translation>z. B. staging.example.com (optional)</translation>
    </message>
    <message>
        <source>Hostname</source>
        <translation>Hostname</translation>
    </message>
    <message>
        <source>Stored in the keyring · paste to replace it</source>
        <translation>Im Schlüsselbund · zum Ersetzen einfügen</translation>
    </message>
    <message>
        <source>Paste the tunnel token</source>
        <translation>Tunnel-Token einfügen</translation>
    </message>
    <message>
        <source>Token</source>
        <translation>Token</translation>
    </message>
    <message>
        <source>Start this tunnel when the app opens</source>
        <translation>Diesen Tunnel beim Programmstart starten</translation>
    </message>
    <message>
        <source>Paste either the bare token or the whole `cloudflared tunnel run --token …` command: the token is extracted automatically and stored in your system keyring.</source>
        <translation>Fügen Sie entweder nur das Token oder den ganzen Befehl `cloudflared tunnel run --token …` ein: Das Token wird automatisch herausgelöst und im Schlüsselbund Ihres Systems gespeichert.</translation>
    </message>
    <message>
        <source>This doesn&apos;t look like a tunnel token: they usually start with &quot;%1&quot;.</source>
        <translation>Das sieht nicht nach einem Tunnel-Token aus: Diese beginnen meist mit „%1“.</translation>
    </message>
    <message>
        <source>Saved</source>
        <translation>Gespeichert</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Tunnel</source>
        <translation>Tunnel</translation>
    </message>
    <message>
        <source>New Tunnel</source>
        <translation>Neuer Tunnel</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stoppen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Verbergen</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>A quick tunnel gives a web service on this computer a random trycloudflare.com address, with no account and no token. The address changes at every start; the tray menu shows it.</source>
        <translation>Ein Quick-Tunnel gibt einem Webdienst auf diesem Computer eine zufällige trycloudflare.com-Adresse, ohne Konto und ohne Token. Die Adresse ändert sich bei jedem Start; das Menü im Infobereich zeigt sie.</translation>
    </message>
    <message>
        <source>Reaches a TCP service (SSH, a database …) behind a Cloudflare Access application through a local address on this computer. Without a service token, cloudflared asks you to log in in the browser.</source>
        <translation>Erreicht einen TCP-Dienst (SSH, eine Datenbank …) hinter einer Cloudflare-Access-Anwendung über eine lokale Adresse auf diesem Computer. Ohne Service-Token bittet cloudflared um eine Anmeldung im Browser.</translation>
    </message>
    <message>
        <source>Runs a locally managed tunnel from your own config.yml: its tunnel, credentials file and ingress rules. cloudflared checks the ingress rules when you save.</source>
        <translation>Führt einen lokal verwalteten Tunnel aus Ihrer eigenen config.yml aus: mit ihrem Tunnel, ihrer Zugangsdatei und ihren Ingress-Regeln. cloudflared prüft die Ingress-Regeln beim Speichern.</translation>
    </message>
    <message>
        <source>This tunnel was made by a newer Pipewick. It stays in the list as it is; a newer version can edit and start it.</source>
        <translation>Dieser Tunnel wurde von einem neueren Pipewick angelegt. Er bleibt unverändert in der Liste; eine neuere Version kann ihn bearbeiten und starten.</translation>
    </message>
    <message>
        <source>Config file</source>
        <translation>Konfigurationsdatei</translation>
    </message>
    <message>
        <source>Tunnel settings</source>
        <translation>Tunneleinstellungen</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>Art</translation>
    </message>
    <message>
        <source>Local service</source>
        <translation>Lokaler Dienst</translation>
    </message>
    <message>
        <source>e.g. http://localhost:8080, or a port</source>
        <translation>z. B. http://localhost:8080 oder ein Port</translation>
    </message>
    <message>
        <source>Local address</source>
        <translation>Lokale Adresse</translation>
    </message>
    <message>
        <source>Client ID</source>
        <translation>Client-ID</translation>
    </message>
    <message>
        <source>Client secret</source>
        <translation>Client-Geheimnis</translation>
    </message>
    <message>
        <source>Unchanged unless you enter a new one</source>
        <translation>Bleibt, solange Sie kein neues eingeben</translation>
    </message>
    <message>
        <source>Optional service token</source>
        <translation>Optionaler Service-Token</translation>
    </message>
    <message>
        <source>e.g. ~/.cloudflared/config.yml</source>
        <translation>z. B. ~/.cloudflared/config.yml</translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation>Durchsuchen …</translation>
    </message>
    <message>
        <source>Connection options</source>
        <translation>Verbindungsoptionen</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>QUIC</source>
        <translation>QUIC</translation>
    </message>
    <message>
        <source>HTTP/2</source>
        <translation>HTTP/2</translation>
    </message>
    <message>
        <source>IP version</source>
        <translation>IP-Version</translation>
    </message>
    <message>
        <source>cloudflared&apos;s default</source>
        <translation>Vorgabe von cloudflared</translation>
    </message>
    <message>
        <source>IPv4</source>
        <translation>IPv4</translation>
    </message>
    <message>
        <source>IPv6</source>
        <translation>IPv6</translation>
    </message>
    <message>
        <source>Where UDP is blocked, HTTP/2 may connect when QUIC cannot.</source>
        <translation>Wo UDP gesperrt ist, kann HTTP/2 verbinden, wenn QUIC es nicht kann.</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Anwendung</translation>
    </message>
    <message>
        <source>e.g. ssh.example.com</source>
        <translation>z. B. ssh.example.com</translation>
    </message>
    <message>
        <source>The local service must be an http:// or https:// address with a host, such as http://localhost:8080, or a port number.</source>
        <translation>Der lokale Dienst muss eine http://- oder https://-Adresse mit Host sein, etwa http://localhost:8080, oder eine Portnummer.</translation>
    </message>
    <message>
        <source>The application is named by its hostname, such as ssh.example.com.</source>
        <translation>Die Anwendung wird mit ihrem Hostnamen angegeben, etwa ssh.example.com.</translation>
    </message>
    <message>
        <source>The local address must be HOST:PORT with a port from 1 to 65535, such as 127.0.0.1:2222.</source>
        <translation>Die lokale Adresse muss HOST:PORT mit einem Port von 1 bis 65535 sein, etwa 127.0.0.1:2222.</translation>
    </message>
    <message>
        <source>A service token needs both its client ID and its client secret.</source>
        <translation>Ein Service-Token braucht seine Client-ID und sein Client-Geheimnis.</translation>
    </message>
    <message>
        <source>Enter the config file&apos;s full path, such as ~/.cloudflared/config.yml.</source>
        <translation>Geben Sie den vollständigen Pfad der Konfigurationsdatei ein, etwa ~/.cloudflared/config.yml.</translation>
    </message>
    <message>
        <source>Other computers that reach %1 can use this forward too.</source>
        <translation>Andere Computer, die %1 erreichen, können diese Weiterleitung ebenfalls nutzen.</translation>
    </message>
    <message>
        <source>A loopback address (127.0.0.1) keeps the forward to this computer; enter another address only to share it with your network.</source>
        <translation>Eine Loopback-Adresse (127.0.0.1) beschränkt die Weiterleitung auf diesen Computer; geben Sie nur dann eine andere Adresse ein, wenn Sie sie mit Ihrem Netzwerk teilen möchten.</translation>
    </message>
    <message>
        <source>Choose a config file</source>
        <translation>Konfigurationsdatei wählen</translation>
    </message>
    <message>
        <source>cloudflared configuration (*.yml *.yaml);;All files (*)</source>
        <translation>cloudflared-Konfiguration (*.yml *.yaml);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Checking the ingress rules with cloudflared…</source>
        <translation>cloudflared prüft die Ingress-Regeln …</translation>
    </message>
    <message>
        <source>cloudflared does not accept this file: %1</source>
        <translation>cloudflared nimmt diese Datei nicht an: %1</translation>
    </message>
</context>
<context>
    <name>TunnelListModel</name>
    <message>
        <source>%1, %2</source>
        <comment>tunnel name, its kind and hostname</comment>
        <translation>%1, %2</translation>
    </message>
</context>
<context>
    <name>TunnelManager</name>
    <message>
        <source>Needs a newer Pipewick</source>
        <translation>Braucht ein neueres Pipewick</translation>
    </message>
    <message>
        <source>Missing token: set it in Settings</source>
        <translation>Token fehlt: in den Einstellungen eintragen</translation>
    </message>
    <message>
        <source>cloudflared not found at %1</source>
        <translation>cloudflared nicht gefunden unter %1</translation>
    </message>
    <message>
        <source>Could not store the token in the keyring: %1</source>
        <translation>Das Token konnte nicht im Schlüsselbund gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Could not save settings: %1</source>
        <translation>Die Einstellungen konnten nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Could not save settings: the tunnel is no longer in the list</source>
        <translation>Die Einstellungen konnten nicht gespeichert werden: Der Tunnel ist nicht mehr in der Liste</translation>
    </message>
    <message>
        <source>Keyring locked: unlock it, then start the tunnel again</source>
        <translation>Schlüsselbund gesperrt: Entsperren Sie ihn und starten Sie den Tunnel erneut</translation>
    </message>
    <message>
        <source>Keyring not available (%1): start the tunnel again once it runs</source>
        <translation>Schlüsselbund nicht verfügbar (%1): Starten Sie den Tunnel erneut, sobald er läuft</translation>
    </message>
</context>
<context>
    <name>TunnelRunner</name>
    <message>
        <source>Starting: %1</source>
        <translation>Start: %1</translation>
    </message>
    <message>
        <source>Could not start cloudflared: %1</source>
        <translation>cloudflared konnte nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>cloudflared could not be started</source>
        <translation>cloudflared konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>cloudflared refused its options: %1</source>
        <translation>cloudflared hat seine Optionen abgelehnt: %1</translation>
    </message>
    <message>
        <source>Stop requested</source>
        <translation>Stopp angefordert</translation>
    </message>
    <message>
        <source>cloudflared is not responding, killing it</source>
        <translation>cloudflared reagiert nicht und wird zwangsweise beendet</translation>
    </message>
    <message>
        <source>Tunnel stopped</source>
        <translation>Tunnel gestoppt</translation>
    </message>
    <message>
        <source>cloudflared exited (code %1)</source>
        <translation>cloudflared wurde beendet (Code %1)</translation>
    </message>
    <message>
        <source>Tunnel stopped (its shutdown cut short)</source>
        <translation>Tunnel gestoppt (sein Beenden wurde abgebrochen)</translation>
    </message>
    <message>
        <source>UDP may be blocked here: try HTTP/2 in its settings</source>
        <translation>UDP ist hier vielleicht gesperrt: HTTP/2 in seinen Einstellungen versuchen</translation>
    </message>
</context>
<context>
    <name>TunnelState</name>
    <message>
        <source>Stopped</source>
        <translation>Gestoppt</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Verbindung wird aufgebaut …</translation>
    </message>
    <message>
        <source>Connected (1 connection)</source>
        <translation>Verbunden (1 Verbindung)</translation>
    </message>
    <message numerus="yes">
        <source>Connected (%n connections)</source>
        <translation>
            <numerusform>Verbunden (%n Verbindung)</numerusform>
            <numerusform>Verbunden (%n Verbindungen)</numerusform>
        </translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>Verbindung wird wiederhergestellt …</translation>
    </message>
    <message>
        <source>Stopping…</source>
        <translation>Wird gestoppt …</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>Fehler: %1</translation>
    </message>
    <message>
        <source>waiting for the network</source>
        <translation>wartet auf das Netzwerk</translation>
    </message>
    <message>
        <source>restarting in %1 s</source>
        <translation>Neustart in %1 s</translation>
    </message>
</context>
<context>
    <name>TunnelsSettingsView</name>
    <message>
        <source>Tunnels</source>
        <translation>Tunnel</translation>
    </message>
    <message>
        <source>Add tunnel</source>
        <translation>Tunnel hinzufügen</translation>
    </message>
    <message>
        <source>Delete the selected tunnel</source>
        <translation>Ausgewählten Tunnel löschen</translation>
    </message>
</context>
<context>
    <name>WindowPresenter</name>
    <message>
        <source>Pipewick Settings</source>
        <translation>Pipewick-Einstellungen</translation>
    </message>
    <message>
        <source>Tunnel Logs</source>
        <translation>Tunnel-Protokolle</translation>
    </message>
    <message>
        <source>Tunnels</source>
        <translation>Tunnel</translation>
    </message>
</context>
</TS>

// Keys missing here are shown in English.
export const de_DE = {
  language: {
    name: 'Deutsch',
    flag: 'de',
  },
  login: {
    forgotPassword: 'Passwort vergessen?',
    id: 'ID',
    emailAndPassword: 'E-Mail & Passwort',
    welcomeHeader: 'Willkommen bei Quorvel',
    welcomeSubHeader: 'Sei aufmerksam... Verbinde dich mit Bedacht.',
  },
  update: {
    checking: 'Suche nach Updates...',
    downloading: 'Lade App-Update herunter...',
    error: {
      title: 'Beim Suchen nach Updates ist ein Fehler aufgetreten. Bitte versuche es später erneut.',
      retry: 'Wiederholen',
      continue: 'Trotzdem fortfahren',
    },
  },
  vpn: {
    activated: 'VPN aktiviert',
    error: 'Fehler: %{error}',
    notifications: {
      buttonNegative: 'Ablehnen',
      buttonNeutral: 'Später fragen',
      buttonPositive: 'OK',
      text: 'Erlaube %{appName}, VPN-Status-Benachrichtigungen anzuzeigen',
      title: 'VPN-Benachrichtigungen',
    },
    location: {
      autoTitle: 'Automatisch',
      autoSubtitle: 'Besten Server automatisch auswählen',
      locations: '%{n} Städte',
      server: '%{n} Server',
      noServers: 'Server konnten nicht geladen werden',
      noServersDescription:
        'Unsere Server sind nicht erreichbar. Bitte überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.',
      retry: 'Erneut versuchen',
      countryList: 'Land',
      cityList: 'Stadt',
      serverList: 'Server',
    },
    state: {
      disconnected: 'Getrennt',
      connecting: 'Verbindung wird hergestellt',
      connected: 'Verbunden',
      disconnecting: 'Verbindung wird getrennt',
      error: 'Fehler',
    },
  },
  settings: {
    title: 'Einstellungen',
    sections: {
      account: 'Konto',
      preferences: 'Einstellungen',
      vpn: 'VPN',
      support: 'Support',
    },
    account: {
      profile: 'Profil',
      notifications: 'Benachrichtigungen',
      privacy: 'Datenschutz',
    },
    preferences: {
      darkMode: 'Dunkler Modus',
      theme: 'Design',
      selectTheme: 'Design auswählen',
      themes: {
        light: 'Hell',
        dark: 'Dunkel',
        system: 'System',
      },
      language: 'Sprache',
      selectLanguage: 'Sprache auswählen',
    },
    vpn: {
      autostartOnBoot: 'App beim Start automatisch starten',
      daemonStatus: 'Daemon-Status',
      daemonNotInstalled: 'Daemon ist nicht installiert',
      daemonRunning: 'Läuft',
      killSwitch: 'Kill Switch',
    },
    support: {
      helpCenter: 'Hilfe-Center',
      about: 'Über',
      diagnostics: 'Diagnose',
    },
    update: {
      available: 'App-Update verfügbar',
      downloading: 'Update wird heruntergeladen...',
      readyToInstall: 'Update bereit - Zum Installieren klicken',
    },
  },
  diagnostics: {
    title: 'Diagnose',
    dataCopied: 'Diagnosedaten in Zwischenablage kopiert',
  },
  killSwitch: {
    title: 'Kill-Switch',
    activateTitle: 'So aktivieren Sie den Kill-Switch:',
    steps: {
      step1: '1. Drücken Sie die Schaltfläche unten',
      step2: '2. Wählen Sie Kalmir aus',
      step3: "3. Aktivieren Sie sowohl 'Always-on VPN' als auch 'Verbindungen ohne VPN blockieren'.",
    },
    warning: 'Wenn Sie sich irgendwann nicht verbinden können, müssen Sie diese Optionen möglicherweise deaktivieren.',
    goToSettings: 'ZU EINSTELLUNGEN GEHEN',
    info: {
      title: 'Info:',
      connectionHold:
        'Wenn Sie mit Kalmir verbunden sind, bleibt die VPN-Verbindung bestehen, auch wenn Sie vorübergehend Ihr Internet oder Signal verlieren.',
      situationsTitle: 'Es gibt jedoch Situationen, in denen Ihre Verbindung unerwartet unterbrochen werden kann, wie:',
      reasons: {
        outOfMemory: '• Telefon hat keinen Speicher mehr',
        crashes: '• Abstürze (sollten nicht passieren)',
        playStoreUpdates: '• Play Store Updates',
        batteryOptimization: '• Aggressive Akku-Optimierungen',
      },
      conclusion:
        'und so weiter. Ihre Verbindung könnte also in sehr seltenen Fällen unerwartet unterbrochen werden. Verwenden Sie Kill-Switch für vollständigen Schutz.',
    },
  },
};

export default de_DE;

// English holds every key; other tables fall back to it.
export const en_US = {
  language: {
    name: 'English',
    flag: 'en',
  },
  login: {
    forgotPassword: 'Forgot Password?',
    id: 'ID',
    emailAndPassword: 'Email & Password',
    welcomeHeader: 'Welcome to Quorvel',
    welcomeSubHeader: 'Be aware... Connect with care.',
  },
  update: {
    checking: 'Checking for updates...',
    downloading: 'Downloading app update...',
    error: {
      title: 'An error occurred while checking for updates. Please try again later.',
      retry: 'Retry',
      continue: 'Continue Anyway',
    },
  },
  vpn: {
    activated: 'VPN activated',
    error: 'Error: %{error}',
    notifications: {
      buttonNegative: 'Deny',
      buttonNeutral: 'Ask me later',
      buttonPositive: 'OK',
      text: 'Allow %{appName} to show VPN status notifications',
      title: 'VPN notifications',
    },
    location: {
      autoTitle: 'Automatic',
      autoSubtitle: 'Select best server automatically',
      locations: '%{n} cities',
      server: '%{n} server',
      noServers: 'Unable to load servers',
      noServersDescription: 'Could not reach our servers. Please check your internet connection and try again.',
      retry: 'Retry',
      countryList: 'Country',
      cityList: 'City',
      serverList: 'Server',
    },
    state: {
      disconnected: 'Disconnected',
      connecting: 'Connecting',
      connected: 'Connected',
      disconnecting: 'Disconnecting',
      error: 'Error',
    },
  },
  settings: {
    title: 'Settings',
    sections: {
      account: 'Account',
      preferences: 'Preferences',
      vpn: 'VPN',
      support: 'Support',
    },
    account: {
      profile: 'Profile',
      notifications: 'Notifications',
      privacy: 'Privacy',
    },
    preferences: {
      darkMode: 'Dark Mode',
      theme: 'Theme',
      selectTheme: 'Select Theme',
      themes: {
        light: 'Light',
        dark: 'Dark',
        system: 'System',
      },
      language: 'Language',
      selectLanguage: 'Select Language',
    },
    vpn: {
      autostartOnBoot: 'Autostart app on boot',
      daemonStatus: 'Daemon Status',
      daemonNotInstalled: 'Daemon is not installed',
      daemonRunning: 'Running',
      killSwitch: 'Kill Switch',
    },
    support: {
      helpCenter: 'Help Center',
      about: 'About',
      diagnostics: 'Diagnostics',
    },
    update: {
      available: 'App update available',
      downloading: 'Downloading update...',
      readyToInstall: 'Update ready - Click to install',
      checking: 'Checking for updates...',
      checkForUpdates: 'Check for updates',
      error: 'Update failed',
    },
  },
  diagnostics: {
    title: 'Diagnostics',
    dataCopied: 'Data copied to clipboard',
    collectLogs: 'Collect Debug Logs',
    logs: 'Logs',
    logsCopied: 'Logs copied to clipboard',
  },
  killSwitch: {
    title: 'Kill-Switch',
    activateTitle: 'To activate the Kill-Switch:',
    steps: {
      step1: '1. Press the Button below',
      step2: '2. Select Kalmir',
      step3: '3. Check both Always-on VPN and Block connections without VPN.',
    },
    warning: 'If you are unable to connect at some point, you might have to uncheck those options.',
    goToSettings: 'GO TO SETTINGS',
    info: {
      title: 'Info:',
      connectionHold:
        'If you are connected to Kalmir, the VPN connection is still on hold even if you temporarily lose your internet or signal.',
      situationsTitle: 'However there are situations where your connection can still drop unexpectedly like:',
      reasons: {
        outOfMemory: '• Phone is out of Memory',
        crashes: "• Crashes (shouldn't happen)",
        playStoreUpdates: '• Play Store Updates',
        batteryOptimization: '• Aggressive Battery Optimizations',
      },
      conclusion:
        'and so on. So your connection could drop unexpectedly in very rare cases. Use Kill-Switch for full protection.',
    },
  },
  apkUpdate: {
    title: 'Update Available',
    mandatoryTitle: 'Update Required',
    available: 'Available',
    downloading: 'Downloading...',
    readyToInstall: 'Ready to Install',
    error: 'Error',
    newVersion: 'New version',
    releaseNotes: "What's New",
    download: 'Download',
    install: 'Install Now',
    later: 'Remind Me Later',
    cancel: 'Cancel',
    retry: 'Retry Download',
    downloadProgress: 'Downloading: %{progress}%',
    mandatoryMessage:
      "This update is required to continue using the app. You won't be able to proceed until the update is installed.",
  },
  veltoUpdate: {
    title: 'Update Available',
    mandatoryTitle: 'Update Required',
    download: 'Download & Install',
    downloading: 'Downloading... %{progress}%',
    installing: 'Installing...',
    mandatoryMessage:
      "This update is required to continue using the app. You won't be able to proceed until the update is installed.",
  },
  common: {
    close: 'Close',
  },
} as const;

export default en_US;

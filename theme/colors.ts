export const palette = {
  white: '#FFFFFF',
  black: '#000000',
  lightBg: '#ffffff',
  lightBgSecondary: '#f7f7f7',
  lightBgTertiary: '#f8f8f8',
  lightText: '#222226',
  lightTextSecondary: 'rgba(34, 34, 38, 0.6)',
  lightTextTertiary: 'rgba(34, 34, 38, 0.5)',
  lightBorder: '#e2e2e2',
  darkBg: '#000000',
  darkBgSecondary: '#080808',
  darkBgTertiary: '#1a1a1a',
  darkText: '#FFFFFF',
  darkTextSecondary: 'rgba(255, 255, 255, 0.6)',
  darkTextTertiary: 'rgba(255, 255, 255, 0.5)',
  darkBorder: '#2a2a2a',
  lightBlue: '#449cf8',
  lightBlueHover: '#3a8ce0',
  lightGreen: '#14a357',
  lightOrange: '#ea580c',
  lightRed: '#ff3344',
  lightYellow: '#ffd646',
  darkBlue: '#449cf8',
  darkBlueHover: '#5aaeff',
  darkGreen: '#21d074',
  darkOrange: '#f97316',
  darkRed: '#ff3344',
  darkYellow: '#ffd646',
  purpleLight: '#a855f7',
  purple: '#8b5cf6',
  purpleDark: '#7c3aed',
  violet: '#6366f1',
  ultraviolet: '#4f46e5',
  ultravioletDark: '#4338ca',
  cyan: '#22d3ee',
  cyanLight: '#67e8f9',
  teal: '#14b8a6',
  tealDark: '#0d9488',
  pink: '#ec4899',
  pinkLight: '#f472b6',
  magenta: '#d946ef',
  fuchsia: '#c026d3',
  neonGreen: '#00ff88',
  neonBlue: '#00d4ff',
  neonPurple: '#bf00ff',
  neonPink: '#ff00aa',
} as const;

export interface ColorRoles {
  primary: string;
  secondary: string;
  backgroundPrimary: string;
  backgroundSecondary: string;
  backgroundTertiary: string;
  border: string;
  overlayLight: string;
  overlayMedium: string;
  overlayHeavy: string;
  divider: string;
  textPrimary: string;
  textSecondary: string;
  textTertiary: string;
  textDisabled: string;
  textPlaceholder: string;
  textInverse: string;
  textOnPrimary: string;
  textPending: string;
  textSuccess: string;
  textWarning: string;
  textError: string;
}

export type ColorRole = keyof ColorRoles;

export const lightColors: ColorRoles = {
  primary: palette.lightBlue,
  secondary: palette.lightTextSecondary,
  backgroundPrimary: palette.lightBg,
  backgroundSecondary: palette.lightBgSecondary,
  backgroundTertiary: palette.lightBgTertiary,
  border: palette.lightBorder,
  overlayLight: '#00000008',
  overlayMedium: '#0000004D',
  overlayHeavy: '#00000080',
  divider: palette.lightBorder,
  textPrimary: palette.lightText,
  textSecondary: palette.lightTextSecondary,
  textTertiary: palette.lightTextTertiary,
  textDisabled: palette.lightTextTertiary,
  textPlaceholder: palette.lightTextTertiary,
  textInverse: palette.white,
  textOnPrimary: palette.white,
  textPending: palette.lightYellow,
  textSuccess: palette.lightGreen,
  textWarning: palette.lightOrange,
  textError: palette.lightRed,
};

export const darkColors: ColorRoles = {
  primary: palette.darkBlue,
  secondary: palette.darkTextSecondary,
  backgroundPrimary: palette.darkBg,
  backgroundSecondary: palette.darkBgSecondary,
  backgroundTertiary: palette.darkBgTertiary,
  border: palette.darkBorder,
  overlayLight: '#FFFFFF18',
  overlayMedium: '#FFFFFF80',
  overlayHeavy: '#FFFFFFCC',
  divider: palette.darkBorder,
  textPrimary: palette.darkText,
  textSecondary: palette.darkTextSecondary,
  textTertiary: palette.darkTextTertiary,
  textDisabled: palette.darkTextTertiary,
  textPlaceholder: palette.darkTextTertiary,
  textInverse: palette.black,
  textOnPrimary: palette.white,
  textPending: palette.darkYellow,
  textSuccess: palette.darkGreen,
  textWarning: palette.darkOrange,
  textError: palette.darkRed,
};

export const colors = lightColors;

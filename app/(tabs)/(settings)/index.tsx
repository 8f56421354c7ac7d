import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import type { IconType } from 'react-icons';
import {
  MdBrightness6,
  MdDownloading,
  MdFavoriteBorder,
  MdHourglassEmpty,
  MdLockOutline,
  MdMonitorHeart,
  MdNotificationsNone,
  MdOutlineAccountCircle,
  MdOutlineFileDownload,
  MdOutlineQuestionAnswer,
  MdPowerSettingsNew,
  MdTranslate,
  MdUpdate,
} from 'react-icons/md';
import { Content } from '../../../components/Content';
import { Header, HeaderTitle } from '../../../components/Header';
import { OptionSheet, type Option } from '../../../components/OptionSheet';
import { SettingsSection, SettingsSwitchRow, SettingsValueRow } from '../../../components/SettingsRows';
import { useVeltoUpdate } from '../../../components/UpdateModal';
import { languageOptions } from '../../../locales';
import { router } from '../../../services/router';
import { AutostartSwitchModel } from '../../../stores/AutostartSwitchModel';
import type { DesktopUpdateStore } from '../../../stores/DesktopUpdateStore';
import type { LocaleStore } from '../../../stores/LocaleStore';
import { useRootStore } from '../../../stores/RootStoreContext';
import { useTheme, type ThemePreference } from '../../../theme';

const THEME_KEYS: ThemePreference[] = ['system', 'dark', 'light'];

const UpdateRow = observer(function UpdateRow({ store, i18n }: { store: DesktopUpdateStore; i18n: LocaleStore }) {
  let icon: IconType = MdUpdate;
  let titleKey = 'settings.update.checkForUpdates';
  if (store.checking) {
    icon = MdHourglassEmpty;
    titleKey = 'settings.update.checking';
  } else if (store.downloading) {
    icon = MdOutlineFileDownload;
    titleKey = 'veltoUpdate.downloading';
  } else if (store.installing) {
    icon = MdDownloading;
    titleKey = 'veltoUpdate.installing';
  } else if (store.hasUpdate) {
    titleKey = 'settings.update.available';
  }
  const title = i18n.t(titleKey, { progress: store.downloadProgress });
  const value = store.error ? i18n.t('settings.update.error') : store.version ? `v${store.version}` : null;
  const press = () => {
    if (store.hasUpdate) void store.startUpdate();
    else if (!store.checking && !store.downloading) void store.check();
  };
  return (
    <SettingsValueRow
      icon={icon}
      title={title}
      titleLang={i18n.fallbackLang(titleKey)}
      value={value}
      valueLang={store.error ? i18n.fallbackLang('settings.update.error') : undefined}
      valueColor={store.error ? 'textError' : 'textSecondary'}
      onPress={press}
      testId="settings-update"
    />
  );
});

export const SettingsScreen = observer(function SettingsScreen() {
  const root = useRootStore();
  const { i18n } = root;
  const veltoUpdate = useVeltoUpdate();
  const { preference, setTheme } = useTheme();
  const [autostart] = useState(() => new AutostartSwitchModel());
  const [sheet, setSheet] = useState<'theme' | 'language' | null>(null);
  // Reading the language makes the page re-render on a switch.
  const language = i18n.currentLanguage;

  useEffect(() => {
    void autostart.init();
    const user = root.user as { update?: (reason: string) => Promise<unknown> } | null;
    // The refresh reports its own failures; offline it rejects.
    user?.update?.('SettingsScreen')?.catch(() => {});
  }, [autostart, root]);

  const themeOptions: Option<ThemePreference>[] = THEME_KEYS.map((key) => ({
    key,
    label: i18n.t(`settings.preferences.themes.${key}`),
  }));
  const themeLabel = themeOptions.find((o) => o.key === preference)?.label ?? '';
  const nop = () => {};

  return (
    <>
      <Header back={false}>
        <HeaderTitle>{i18n.t('settings.title')}</HeaderTitle>
      </Header>
      <Content scroll>
        <SettingsSection title={i18n.t('settings.sections.account')}>
          <SettingsValueRow icon={MdOutlineAccountCircle} title={i18n.t('settings.account.profile')} onPress={nop} />
          <SettingsValueRow icon={MdNotificationsNone} title={i18n.t('settings.account.notifications')} onPress={nop} />
          <SettingsValueRow icon={MdLockOutline} title={i18n.t('settings.account.privacy')} onPress={nop} />
        </SettingsSection>
        <SettingsSection title={i18n.t('settings.sections.preferences')}>
          <SettingsValueRow
            icon={MdBrightness6}
            title={i18n.t('settings.preferences.theme')}
            value={themeLabel}
            onPress={() => setSheet('theme')}
            testId="settings-theme"
          />
          <SettingsValueRow
            icon={MdTranslate}
            title={i18n.t('settings.preferences.language')}
            value={i18n.t('language.name')}
            onPress={() => setSheet('language')}
            testId="settings-language"
          />
        </SettingsSection>
        <SettingsSection title={i18n.t('settings.sections.vpn')}>
          <AutostartRow model={autostart} title={i18n.t('settings.vpn.autostartOnBoot')} />
        </SettingsSection>
        <SettingsSection title={i18n.t('settings.sections.support')}>
          {veltoUpdate && <UpdateRow store={veltoUpdate} i18n={i18n} />}
          <SettingsValueRow
            icon={MdOutlineQuestionAnswer}
            title={i18n.t('settings.support.helpCenter')}
            onPress={() => router.push('/(tabs)/(settings)/help')}
            testId="settings-help"
          />
          <SettingsValueRow
            icon={MdFavoriteBorder}
            title={i18n.t('settings.support.about')}
            onPress={() => router.push('/(tabs)/(settings)/about')}
            testId="settings-about"
          />
          <SettingsValueRow
            icon={MdMonitorHeart}
            title={i18n.t('settings.support.diagnostics')}
            onPress={() => router.push('/(tabs)/(settings)/diagnostics')}
            testId="settings-diagnostics"
          />
        </SettingsSection>
      </Content>
      <OptionSheet
        visible={sheet === 'theme'}
        title={i18n.t('settings.preferences.selectTheme')}
        options={themeOptions}
        selectedKey={preference}
        onSelect={(key) => setTheme(key)}
        onClose={() => setSheet(null)}
      />
      <OptionSheet
        visible={sheet === 'language'}
        title={i18n.t('settings.preferences.selectLanguage')}
        options={languageOptions()}
        selectedKey={language}
        onSelect={(key) => void i18n.setLanguage(key)}
        onClose={() => setSheet(null)}
      />
    </>
  );
});

const AutostartRow = observer(function AutostartRow({ model, title }: { model: AutostartSwitchModel; title: string }) {
  return (
    <SettingsSwitchRow
      icon={MdPowerSettingsNew}
      title={title}
      value={model.enabled}
      onToggle={() => void model.toggle()}
      testId="settings-autostart"
    />
  );
});

export default SettingsScreen;

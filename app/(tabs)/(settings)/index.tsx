import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';
import { useRootStore } from '../../../stores/RootStoreContext';

// Frame only: the settings rows fill it.
export const SettingsScreen = observer(function SettingsScreen() {
  const { i18n } = useRootStore();
  // Reading the language makes the page re-render on a switch.
  void i18n.currentLanguage;
  return (
    <>
      <Header back={false}>
        <ThemedText size="F18" fontFamily="semiBold">
          {i18n.t('settings.title')}
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default SettingsScreen;

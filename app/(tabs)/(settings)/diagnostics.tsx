import { observer } from 'mobx-react-lite';
import { Content } from '../../../components/Content';
import { Header } from '../../../components/Header';
import { ThemedText } from '../../../components/ThemedText';

// Frame only: the diagnostics page fills it.
export const DiagnosticsScreen = observer(function DiagnosticsScreen() {
  return (
    <>
      <Header back={true}>
        <ThemedText size="F18" fontFamily="semiBold">
          Diagnostics
        </ThemedText>
      </Header>
      <Content scroll />
    </>
  );
});

export default DiagnosticsScreen;

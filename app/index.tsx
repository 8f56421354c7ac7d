import { Redirect } from '../components/router';

export default function Index() {
  return <Redirect href="/(tabs)/(home)" />;
}

import { Redirect } from '../services/router';

export default function Index() {
  return <Redirect href="/(tabs)/(home)" />;
}

import { isCidr, isIpAddress, isIpv4, isWireGuardKey } from './wireguard/tunnelChecks';
import { z } from './zod';

// Records of the service API. Reply objects are stripped to the keys named here, at
// every depth (zod's default for z.object); a missing key or a wrong type fails the reply.

// Local part, "@", dot-terminated labels, a final label of two or more letters.
export const EMAIL_PATTERN =
  /^(?!\.)(?!.*\.\.)[A-Za-z0-9_'+\-.]*[A-Za-z0-9_+-]@(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

export function isValidEmailField(text: string): boolean {
  return EMAIL_PATTERN.test(text);
}

const email = z.string().check(z.regex(EMAIL_PATTERN, 'Invalid email address'));
const password8 = z.string().check(z.minLength(8, 'Password must be at least 8 characters long'));

export const apiErrorSchema = z.object({
  code: z.string(),
  message: z.string(),
  data: z.object({
    status: z.number(),
    details: z.optional(z.record(z.string(), z.unknown())),
  }),
});
export type ApiErrorBody = z.infer<typeof apiErrorSchema>;

export type ApiErrorData = ApiErrorBody['data'];

/** A service call's error: reported by the service, or a reply that is not JSON. */
export class ApiError extends Error {
  readonly code: string;
  readonly data: ApiErrorData;

  constructor(code: string, message: string, data: ApiErrorData) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.data = data;
  }
}

/** A request body or a reply that does not fit its record. */
export class ValidationError extends Error {
  readonly issues: readonly z.core.$ZodIssue[];

  constructor(kind: 'request' | 'reply', path: string, error: z.core.$ZodError) {
    const first = error.issues[0];
    const where = first && first.path.length > 0 ? first.path.join('.') : '';
    super(
      kind === 'request'
        ? (first?.message ?? 'Invalid request')
        : `Unexpected reply from the service for ${path}${where ? ` (${where}: ${first!.message})` : ''}`,
    );
    this.name = 'ValidationError';
    this.issues = error.issues;
  }
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

// --- records inside the "/infos" reply ---

export const subscriptionStatusSchema = z.enum([
  'active',
  'pending-cancel',
  'cancelled',
  'expired',
  'pending',
  'on-hold',
  'trash',
]);
export type SubscriptionStatus = z.infer<typeof subscriptionStatusSchema>;

export const productSchema = z.object({
  slug: z.string(),
  name: z.string(),
  connections: z.number(),
});
export type Product = z.infer<typeof productSchema>;

export const subscriptionDateSchema = z.object({
  start: z.nullable(z.string()),
  next_payment: z.nullable(z.string()),
  cancelled: z.nullable(z.string()),
  end: z.nullable(z.string()),
});
export type SubscriptionDate = z.infer<typeof subscriptionDateSchema>;

export const subscriptionSchema = z.object({
  status: subscriptionStatusSchema,
  date: subscriptionDateSchema,
  product: z.nullable(productSchema),
});
export type Subscription = z.infer<typeof subscriptionSchema>;

export const userDataSchema = z.object({
  login: z.nullable(z.string()),
  email: z.nullable(email),
  subscriptions: z.array(subscriptionSchema),
});
export type UserData = z.infer<typeof userDataSchema>;

// What goes into the daemon's tunnel configuration is held to its strict form: the daemon
// writes these texts into its configuration file.
const cidr = z.string().check(z.refine(isCidr, 'Invalid address range'));
const ipAddress = z.string().check(z.refine(isIpAddress, 'Invalid IP address'));
const wireGuardKey = z.string().check(z.refine(isWireGuardKey, 'Invalid key'));

// A part of the server data that fails its check is refused on its own (held as null),
// so that bad tunnel data never fails the account: the user, the subscriptions and the
// server list stay current, and a start with the refused part fails.
function refusable<T extends z.ZodMiniType>(schema: T) {
  return z.catch(z.nullable(schema), null);
}

export interface VpnLocation {
  type: 'country' | 'city' | 'server';
  id: string;
  name: string;
  ip?: string | null;
  ipv6?: string | null;
  /** null: the service sent a key that is not one. */
  key?: string | null;
  speed?: number;
  load?: number;
  children: VpnLocation[];
}

export const vpnLocationSchema: z.ZodMiniType<VpnLocation> = z.lazy(() =>
  z.object({
    type: z.enum(['country', 'city', 'server']),
    id: z.string(),
    name: z.string(),
    ip: z.optional(refusable(z.string().check(z.refine(isIpv4, 'Invalid IPv4 address')))),
    ipv6: z.optional(z.nullable(z.string())),
    key: z.optional(refusable(wireGuardKey)),
    speed: z.optional(z.number()),
    load: z.optional(z.number()),
    children: z.array(vpnLocationSchema),
  }),
);

export const wireGuardDataSchema = z.object({
  port: z.int().check(z.minimum(1), z.maximum(65535)),
  // Empty: no preshared key.
  presharedKey: z.union([z.literal(''), wireGuardKey]),
  addresses: z.array(cidr),
  peerAddresses: z.array(cidr),
  dns: z.array(ipAddress),
});
export type WireGuardData = z.infer<typeof wireGuardDataSchema>;

export const vpnDataSchema = z.object({
  locations: z.array(vpnLocationSchema),
  /** null: the service's WireGuard data was refused. */
  wireguard: z.optional(refusable(wireGuardDataSchema)),
  shadowsocks: z.optional(z.object({ method: z.literal('aes-256-gcm'), password: z.string(), port: z.number() })),
  openvpn: z.optional(
    z.object({
      forceDisconnect: z.boolean(),
      domain: z.nullable(z.string()),
      freeDomain: z.nullable(z.string()),
      config: z.string(),
      username: z.string(),
      password: z.string(),
    }),
  ),
});
export type VpnData = z.infer<typeof vpnDataSchema>;

export const infosAppDataSchema = z.object({
  trackingId: z.optional(z.string()),
  storeReview: z.optional(z.object({ id: z.string() })),
});
export type InfosAppData = z.infer<typeof infosAppDataSchema>;

// --- the seven paths: request record (validated, sent unchanged) and reply record ---

export interface ApiSchema<Req extends z.ZodMiniType = z.ZodMiniType, Res extends z.ZodMiniType = z.ZodMiniType> {
  request: Req;
  response: Res;
}

function schema<Req extends z.ZodMiniType, Res extends z.ZodMiniType>(
  request: Req,
  response: Res,
): ApiSchema<Req, Res> {
  return { request, response };
}

export const apiInfosSchema = schema(
  z.looseObject({ reason: z.string() }),
  z.object({
    user: z.nullable(userDataSchema),
    vpn: vpnDataSchema,
    app: z.optional(infosAppDataSchema),
  }),
);
export type InfosResponse = z.infer<typeof apiInfosSchema.response>;

export const apiLoginSchema = schema(
  z.looseObject({ username: z.string(), password: z.string() }),
  z.object({ token: z.string() }),
);

export const apiLogoutSchema = schema(z.looseObject({}), z.object({}));

export const apiForgotPasswordSchema = schema(z.looseObject({ email }), z.object({ message: z.string() }));

export const apiResetPasswordSchema = schema(
  z.looseObject({ token: z.string(), password: password8 }),
  z.object({ message: z.string(), token: z.optional(z.string()) }),
);

export const apiChangePasswordSchema = schema(
  z.looseObject({ current_password: z.string(), new_password: password8 }),
  z.object({ message: z.string() }),
);

export const apiAssignEmailSchema = schema(
  z.looseObject({ email, password: password8 }),
  z.object({ message: z.string() }),
);

export type ApiRequest<S extends ApiSchema> = z.input<S['request']>;
export type ApiResponse<S extends ApiSchema> = z.output<S['response']>;

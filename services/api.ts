import { z } from 'zod';

// Records of the service API. Reply objects are stripped to the keys named here, at
// every depth (zod's default for z.object); a missing key or a wrong type fails the reply.

// Local part, "@", dot-terminated labels, a final label of two or more letters.
export const EMAIL_PATTERN =
  /^(?!\.)(?!.*\.\.)[A-Za-z0-9_'+\-.]*[A-Za-z0-9_+\-]@(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

export function isValidEmailField(text: string): boolean {
  return EMAIL_PATTERN.test(text);
}

const email = z.string().regex(EMAIL_PATTERN, 'Invalid email address');
const password8 = z.string().min(8, 'Password must be at least 8 characters long');

export const apiErrorSchema = z.object({
  code: z.string(),
  message: z.string(),
  data: z.object({
    status: z.number(),
    details: z.record(z.string(), z.unknown()).optional(),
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

  constructor(kind: 'request' | 'reply', path: string, error: z.ZodError) {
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
  'active', 'pending-cancel', 'cancelled', 'expired', 'pending', 'on-hold', 'trash',
]);
export type SubscriptionStatus = z.infer<typeof subscriptionStatusSchema>;

export const productSchema = z.object({
  slug: z.string(),
  name: z.string(),
  connections: z.number(),
});
export type Product = z.infer<typeof productSchema>;

export const subscriptionDateSchema = z.object({
  start: z.string().nullable(),
  next_payment: z.string().nullable(),
  cancelled: z.string().nullable(),
  end: z.string().nullable(),
});
export type SubscriptionDate = z.infer<typeof subscriptionDateSchema>;

export const subscriptionSchema = z.object({
  status: subscriptionStatusSchema,
  date: subscriptionDateSchema,
  product: productSchema.nullable(),
});
export type Subscription = z.infer<typeof subscriptionSchema>;

export const userDataSchema = z.object({
  login: z.string().nullable(),
  email: email.nullable(),
  subscriptions: z.array(subscriptionSchema),
});
export type UserData = z.infer<typeof userDataSchema>;

export interface VpnLocation {
  type: 'country' | 'city' | 'server';
  id: string;
  name: string;
  ip?: string | null;
  ipv6?: string | null;
  key?: string;
  speed?: number;
  load?: number;
  children: VpnLocation[];
}

export const vpnLocationSchema: z.ZodType<VpnLocation> = z.lazy(() =>
  z.object({
    type: z.enum(['country', 'city', 'server']),
    id: z.string(),
    name: z.string(),
    ip: z.string().nullable().optional(),
    ipv6: z.string().nullable().optional(),
    key: z.string().optional(),
    speed: z.number().optional(),
    load: z.number().optional(),
    children: z.array(vpnLocationSchema),
  }),
);

export const wireGuardDataSchema = z.object({
  port: z.number(),
  presharedKey: z.string().max(44),
  addresses: z.array(z.string()),
  peerAddresses: z.array(z.string()),
  dns: z.array(z.string()),
});
export type WireGuardData = z.infer<typeof wireGuardDataSchema>;

export const vpnDataSchema = z.object({
  locations: z.array(vpnLocationSchema),
  wireguard: wireGuardDataSchema.optional(),
  shadowsocks: z
    .object({ method: z.literal('aes-256-gcm'), password: z.string(), port: z.number() })
    .optional(),
  openvpn: z
    .object({
      forceDisconnect: z.boolean(),
      domain: z.string().nullable(),
      freeDomain: z.string().nullable(),
      config: z.string(),
      username: z.string(),
      password: z.string(),
    })
    .optional(),
});
export type VpnData = z.infer<typeof vpnDataSchema>;

export const infosAppDataSchema = z.object({
  trackingId: z.string().optional(),
  storeReview: z.object({ id: z.string() }).optional(),
});
export type InfosAppData = z.infer<typeof infosAppDataSchema>;

// --- the seven paths: request record (validated, sent unchanged) and reply record ---

export interface ApiSchema<Req extends z.ZodType = z.ZodType, Res extends z.ZodType = z.ZodType> {
  request: Req;
  response: Res;
}

function schema<Req extends z.ZodType, Res extends z.ZodType>(request: Req, response: Res): ApiSchema<Req, Res> {
  return { request, response };
}

export const apiInfosSchema = schema(
  z.looseObject({ reason: z.string() }),
  z.object({
    user: userDataSchema.nullable(),
    vpn: vpnDataSchema,
    app: infosAppDataSchema.optional(),
  }),
);
export type InfosResponse = z.infer<typeof apiInfosSchema.response>;

export const apiLoginSchema = schema(
  z.looseObject({ username: z.string(), password: z.string() }),
  z.object({ token: z.string() }),
);

export const apiLogoutSchema = schema(z.looseObject({}), z.object({}));

export const apiForgotPasswordSchema = schema(
  z.looseObject({ email }),
  z.object({ message: z.string() }),
);

export const apiResetPasswordSchema = schema(
  z.looseObject({ token: z.string(), password: password8 }),
  z.object({ message: z.string(), token: z.string().optional() }),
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

<?xml version="1.0" encoding="UTF-8"?>
<!-- UDDF logs, without namespace or in any version of the UDDF namespace. Pressures are in
     pascal and temperatures in kelvin there. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" xmlns:uddf="urn:tolvenmark:uddf"
                extension-element-prefixes="uddf" exclude-result-prefixes="exsl uddf">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <!-- Every UDDF version has its own namespace below this one (3.1 and 3.2 are
       "http://www.streit.cc/uddf/3.1/" and "http://www.streit.cc/uddf/3.2/"). -->
  <xsl:variable name="uddf-namespace-base" select="'http://www.streit.cc/uddf/'"/>

  <!-- First the document with UDDF elements under their plain names, so that the rest of
       the sheet reads every version alike. Elements of other namespaces keep theirs and are
       left alone. -->
  <xsl:template match="*" mode="plain">
    <xsl:choose>
      <xsl:when test="namespace-uri() = '' or starts-with(namespace-uri(), $uddf-namespace-base)">
        <xsl:element name="{local-name()}">
          <xsl:for-each select="@*">
            <xsl:attribute name="{local-name()}">
              <xsl:value-of select="."/>
            </xsl:attribute>
          </xsl:for-each>
          <xsl:apply-templates select="node()" mode="plain"/>
        </xsl:element>
      </xsl:when>
      <xsl:otherwise>
        <foreign/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
  <xsl:template match="text()" mode="plain">
    <xsl:copy/>
  </xsl:template>
  <xsl:template match="comment() | processing-instruction()" mode="plain"/>
  <!-- Our export marks a waypoint that only carries events. -->
  <xsl:template match="processing-instruction('tolvenmark')" mode="plain">
    <xsl:copy/>
  </xsl:template>

  <!-- The id attributes: a link takes the parent of the kind it wants. -->
  <xsl:key name="id" match="@id" use="."/>
  <!-- The dives of a trip, which refer to it by ref or (our older exports) by the text. -->
  <xsl:key name="trip-dives" match="dive" use="informationbeforedive/tripmembership/@ref | informationbeforedive/tripmembership[normalize-space(.) != '']"/>

  <!-- Our own export, read before the copy under plain names. -->
  <xsl:variable name="ours" select="normalize-space(/*/*[local-name() = 'generator']/*[local-name() = 'name']) = 'Tolvenmark Divelog'"/>

  <xsl:template match="/">
    <xsl:choose>
      <!-- The program copies natively what the plain mode copies. -->
      <xsl:when test="function-available('uddf:plain')">
        <xsl:apply-templates select="uddf:plain(*)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="plain">
          <xsl:apply-templates select="*" mode="plain"/>
        </xsl:variable>
        <xsl:apply-templates select="exsl:node-set($plain)/*"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="/*">
    <xsl:variable name="computer" select="(diver/owner/equipment/divecomputer[not(starts-with(@id, 'dc-'))])[1]"/>
    <xsl:variable name="application" select="(history/modified/application)[1]"/>
    <divelog program="tolvenmark-import" version="2">
      <xsl:if test="$computer or generator or $application">
        <settings>
          <divecomputerid>
            <xsl:attribute name="deviceid">
              <xsl:call-template name="deviceid">
                <xsl:with-param name="computer" select="$computer"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:variable name="model">
              <xsl:call-template name="model">
                <xsl:with-param name="computer" select="$computer"/>
              </xsl:call-template>
            </xsl:variable>
            <xsl:if test="$model != ''">
              <xsl:attribute name="model">
                <xsl:value-of select="$model"/>
              </xsl:attribute>
            </xsl:if>
            <!-- Our export names a computer by its model when it has no nickname, and one
                 without either by what the profile shows for it. -->
            <xsl:if test="normalize-space($computer/name) != '' and normalize-space($computer/name) != normalize-space($computer/model) and not($ours and normalize-space($computer/model) = '')">
              <xsl:attribute name="nickname">
                <xsl:value-of select="normalize-space($computer/name)"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:choose>
              <xsl:when test="generator">
                <xsl:if test="normalize-space(generator/manufacturer/name) != ''">
                  <xsl:attribute name="firmware">
                    <xsl:value-of select="normalize-space(generator/manufacturer/name)"/>
                  </xsl:attribute>
                </xsl:if>
                <xsl:if test="normalize-space(generator/version) != ''">
                  <xsl:attribute name="serial">
                    <xsl:value-of select="normalize-space(generator/version)"/>
                  </xsl:attribute>
                </xsl:if>
              </xsl:when>
              <xsl:when test="normalize-space($application/version) != ''">
                <xsl:attribute name="serial">
                  <xsl:value-of select="normalize-space($application/version)"/>
                </xsl:attribute>
              </xsl:when>
            </xsl:choose>
          </divecomputerid>
        </settings>
      </xsl:if>
      <xsl:variable name="own-sites" select="divesite/site[$ours][starts-with(@id, 'site')]"/>
      <xsl:if test="$own-sites">
        <divesites>
          <xsl:apply-templates select="$own-sites"/>
        </divesites>
      </xsl:if>
      <dives>
        <xsl:for-each select="divetrip/trip[key('trip-dives', @id)]">
          <xsl:variable name="name" select="normalize-space(name)"/>
          <trip>
            <!-- Our export names a trip by its location, a no-break space and its date. -->
            <xsl:attribute name="location">
              <xsl:choose>
                <xsl:when test="$ours and contains(name, '&#160;')">
                  <xsl:value-of select="normalize-space(substring-before(name, '&#160;'))"/>
                </xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="$name"/>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
            <xsl:if test="trippart/notes/para">
              <notes>
                <xsl:for-each select="trippart/notes/para">
                  <xsl:if test="position() &gt; 1">
                    <xsl:text>&#10;</xsl:text>
                  </xsl:if>
                  <xsl:value-of select="."/>
                </xsl:for-each>
              </notes>
            </xsl:if>
            <xsl:apply-templates select="key('trip-dives', @id)"/>
          </trip>
        </xsl:for-each>
        <xsl:apply-templates select="//dive[not(key('id', informationbeforedive/tripmembership/@ref | informationbeforedive/tripmembership)/parent::trip/parent::divetrip)]"/>
      </dives>
    </divelog>
  </xsl:template>

  <!-- A device id; an XML id cannot begin with a digit, so our export writes "dc" and the eight
       hex digits, and "dc-" for a computer without one, which gives nothing here. -->
  <xsl:template name="deviceid">
    <xsl:param name="computer"/>
    <xsl:variable name="id" select="normalize-space($computer/@id)"/>
    <xsl:choose>
      <xsl:when test="starts-with($id, 'dc-')"/>
      <xsl:when test="starts-with($id, 'dc') and string-length($id) = 10 and translate(substring($id, 3), '0123456789abcdefABCDEF', '') = ''">
        <xsl:value-of select="substring($id, 3)"/>
      </xsl:when>
      <xsl:when test="$id != ''">
        <xsl:value-of select="$id"/>
      </xsl:when>
      <xsl:otherwise>ffffffff</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="model">
    <xsl:param name="computer"/>
    <xsl:choose>
      <xsl:when test="normalize-space($computer/model) != ''">
        <xsl:value-of select="normalize-space($computer/model)"/>
      </xsl:when>
      <!-- Our export writes every model the log has. -->
      <xsl:when test="$ours"/>
      <xsl:when test="normalize-space(/*/generator/name) != ''">
        <xsl:value-of select="normalize-space(/*/generator/name)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="normalize-space((/*/history/modified/application)[1]/name)"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The uuid our export made a site's id of ("site" and up to eight hex digits), or nothing:
       such a site comes back as it was, with its notes. -->
  <xsl:template name="own-site-uuid">
    <xsl:param name="site"/>
    <xsl:variable name="hex" select="substring-after(normalize-space($site/@id), 'site')"/>
    <xsl:if test="$ours and string-length($hex) &gt;= 1 and string-length($hex) &lt;= 8 and translate($hex, '0123456789abcdefABCDEF', '') = ''">
      <xsl:value-of select="$hex"/>
    </xsl:if>
  </xsl:template>

  <xsl:template name="gps">
    <xsl:param name="site"/>
    <xsl:variable name="lat" select="number($site/geography/latitude)"/>
    <xsl:variable name="lon" select="number($site/geography/longitude)"/>
    <xsl:if test="string($lat) != 'NaN' and string($lon) != 'NaN' and ($lat != 0 or $lon != 0)">
      <xsl:attribute name="gps">
        <xsl:value-of select="concat($lat, ' ', $lon)"/>
      </xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- A site's notes are in site/notes, and were in sitedata/notes in our older exports. -->
  <xsl:template match="site">
    <xsl:variable name="uuid">
      <xsl:call-template name="own-site-uuid">
        <xsl:with-param name="site" select="."/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="$uuid != ''">
      <site uuid="{$uuid}">
        <xsl:if test="normalize-space(name) != ''">
          <xsl:attribute name="name">
            <xsl:value-of select="name"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:call-template name="gps">
          <xsl:with-param name="site" select="."/>
        </xsl:call-template>
        <xsl:variable name="notes" select="notes/para | sitedata/notes[not(current()/notes/para)]"/>
        <xsl:if test="$notes">
          <notes>
            <xsl:for-each select="$notes">
              <xsl:if test="position() &gt; 1">
                <xsl:text>&#10;</xsl:text>
              </xsl:if>
              <xsl:value-of select="."/>
            </xsl:for-each>
          </notes>
        </xsl:if>
      </site>
    </xsl:if>
  </xsl:template>

  <!-- A temperature in kelvin as Celsius with one decimal. -->
  <xsl:template name="celsius">
    <xsl:param name="kelvin"/>
    <xsl:value-of select="format-number(number($kelvin) - 273.15, '0.0')"/>
  </xsl:template>

  <!-- A gas fraction (or a percentage) as a percentage. -->
  <xsl:template name="percent">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="number($value) &lt;= 1">
        <xsl:value-of select="format-number(number($value) * 100, '0.#')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="format-number(number($value), '0.#')"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="gas">
    <xsl:param name="mix"/>
    <xsl:if test="string(number($mix/o2)) != 'NaN'">
      <xsl:attribute name="o2">
        <xsl:call-template name="percent">
          <xsl:with-param name="value" select="$mix/o2"/>
        </xsl:call-template>
        <xsl:text>%</xsl:text>
      </xsl:attribute>
    </xsl:if>
    <xsl:if test="number($mix/he) &gt; 0">
      <xsl:attribute name="he">
        <xsl:call-template name="percent">
          <xsl:with-param name="value" select="$mix/he"/>
        </xsl:call-template>
        <xsl:text>%</xsl:text>
      </xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- A tank pressure in pascal as bar. -->
  <xsl:template name="tank-pressure">
    <xsl:param name="name"/>
    <xsl:param name="pascal"/>
    <xsl:if test="number($pascal) &gt; 0">
      <xsl:attribute name="{$name}">
        <xsl:value-of select="concat(format-number(number($pascal) div 100000, '#.#'), ' bar')"/>
      </xsl:attribute>
    </xsl:if>
  </xsl:template>

  <xsl:template name="cylinder">
    <xsl:param name="volume"/>
    <xsl:param name="mix"/>
    <xsl:param name="begin"/>
    <xsl:param name="end"/>
    <cylinder>
      <xsl:if test="number($volume) &gt; 0">
        <xsl:attribute name="size">
          <xsl:value-of select="concat(number($volume), ' l')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="normalize-space($mix/name) != ''">
        <xsl:attribute name="description">
          <xsl:value-of select="normalize-space($mix/name)"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:call-template name="gas">
        <xsl:with-param name="mix" select="$mix"/>
      </xsl:call-template>
      <xsl:call-template name="tank-pressure">
        <xsl:with-param name="name" select="'start'"/>
        <xsl:with-param name="pascal" select="$begin"/>
      </xsl:call-template>
      <xsl:call-template name="tank-pressure">
        <xsl:with-param name="name" select="'end'"/>
        <xsl:with-param name="pascal" select="$end"/>
      </xsl:call-template>
    </cylinder>
  </xsl:template>

  <xsl:template name="mapped">
    <xsl:param name="value"/>
    <xsl:param name="limits"/>
    <xsl:param name="result" select="1"/>
    <xsl:choose>
      <xsl:when test="$limits = ''">
        <xsl:value-of select="$result"/>
      </xsl:when>
      <xsl:when test="$value &lt; number(substring-before($limits, ' '))">
        <xsl:value-of select="$result"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="mapped">
          <xsl:with-param name="value" select="$value"/>
          <xsl:with-param name="limits" select="substring-after($limits, ' ')"/>
          <xsl:with-param name="result" select="$result + 1"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Our export writes each further computer of a dive as a dive of its own right after it,
       its id the dive's followed by "-computer" and its number: that is read with its dive. -->
  <xsl:template match="dive">
    <xsl:if test="not(contains(@id, '-computer') and preceding-sibling::dive[position() &lt; 16][@id = substring-before(current()/@id, '-computer')])">
      <xsl:apply-templates select="." mode="dive"/>
    </xsl:if>
  </xsl:template>

  <xsl:template match="dive" mode="dive">
    <xsl:variable name="before" select="informationbeforedive"/>
    <xsl:variable name="after" select="informationafterdive"/>
    <xsl:variable name="links" select="link/@ref | $before/link/@ref"/>
    <xsl:variable name="site" select="key('id', $links)/parent::site"/>
    <xsl:variable name="buddies" select="key('id', $links)/parent::buddy"/>
    <xsl:variable name="number" select="normalize-space(($before/divenumber | divenumber | dive_number)[1])"/>
    <xsl:variable name="duration" select="number(($after/diveduration | diveduration | dive_duration)[1])"/>
    <xsl:variable name="visibility" select="number(($after/visibility | visibility)[1])"/>
    <xsl:variable name="rating" select="number(($after/rating/ratingvalue | rating/ratingvalue)[1])"/>
    <dive>
      <xsl:if test="$number != ''">
        <xsl:attribute name="number">
          <xsl:value-of select="$number"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:choose>
        <xsl:when test="date">
          <xsl:attribute name="date">
            <xsl:value-of select="concat(date/year, '-', date/month, '-', date/day)"/>
          </xsl:attribute>
          <xsl:if test="time">
            <xsl:attribute name="time">
              <xsl:value-of select="concat(time/hour, ':', time/minute, ':00')"/>
            </xsl:attribute>
          </xsl:if>
        </xsl:when>
        <xsl:otherwise>
          <xsl:call-template name="datetime">
            <xsl:with-param name="value" select="normalize-space(($before/datetime | datetime)[1])"/>
          </xsl:call-template>
        </xsl:otherwise>
      </xsl:choose>
      <xsl:if test="$duration &gt; 0">
        <xsl:attribute name="duration">
          <xsl:call-template name="sec2time">
            <xsl:with-param name="timeSec" select="$duration"/>
          </xsl:call-template>
          <xsl:text> min</xsl:text>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="string($visibility) != 'NaN'">
        <xsl:attribute name="visibility">
          <xsl:call-template name="mapped">
            <xsl:with-param name="value" select="$visibility"/>
            <xsl:with-param name="limits" select="'1 3.0000001 5.0000001 10.0000001 '"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="string($rating) != 'NaN'">
        <xsl:attribute name="rating">
          <xsl:call-template name="mapped">
            <xsl:with-param name="value" select="$rating"/>
            <xsl:with-param name="limits" select="'2 3 4.0000001 6.0000001 8.0000001 '"/>
            <xsl:with-param name="result" select="0"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>

      <xsl:variable name="own-site">
        <xsl:call-template name="own-site-uuid">
          <xsl:with-param name="site" select="$site[1]"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:if test="$own-site != ''">
        <xsl:attribute name="divesiteid">
          <xsl:value-of select="$own-site"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="$site and $own-site = ''">
        <xsl:call-template name="gps">
          <xsl:with-param name="site" select="$site"/>
        </xsl:call-template>
        <xsl:variable name="name" select="normalize-space($site/name)"/>
        <xsl:variable name="region" select="normalize-space($site/geography/location)"/>
        <!-- The region in front of the name, unless one already holds the other: writers (ours
             among them) put the whole name into the location too. -->
        <location>
          <xsl:choose>
            <xsl:when test="$region = '' or $name = ''">
              <xsl:value-of select="concat($region, $name)"/>
            </xsl:when>
            <xsl:when test="$region = $name or starts-with($name, concat($region, ' / ')) or substring($name, string-length($name) - string-length($region) + 1) = $region">
              <xsl:value-of select="$name"/>
            </xsl:when>
            <xsl:when test="substring($region, string-length($region) - string-length($name) - 2) = concat(' / ', $name)">
              <xsl:value-of select="$region"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="concat($region, ' / ', $name)"/>
            </xsl:otherwise>
          </xsl:choose>
        </location>
      </xsl:if>

      <xsl:if test="$buddies">
        <buddy>
          <xsl:for-each select="$buddies">
            <xsl:if test="position() &gt; 1">, </xsl:if>
            <xsl:value-of select="normalize-space(concat(personal/firstname, ' ', personal/nickname, ' ', personal/lastname))"/>
          </xsl:for-each>
        </buddy>
      </xsl:if>

      <xsl:if test="$after/notes/para | notes/para">
        <notes>
          <xsl:for-each select="$after/notes/para | notes/para">
            <xsl:if test="position() &gt; 1">
              <xsl:text>&#10;</xsl:text>
            </xsl:if>
            <xsl:value-of select="."/>
          </xsl:for-each>
        </notes>
      </xsl:if>

      <xsl:variable name="lead" select="number(($after/equipmentused/leadquantity | $before/equipmentused/leadquantity | equipmentused/leadquantity)[1])"/>
      <xsl:if test="$lead &gt; 0">
        <weightsystem description="unknown" weight="{concat($lead, ' kg')}"/>
      </xsl:if>

      <xsl:call-template name="cylinders"/>

      <xsl:apply-templates select=". | following-sibling::dive[position() &lt; 16][@id != '' and substring-before(@id, '-computer') = current()/@id]" mode="computer">
        <xsl:with-param name="tanks" select="tankdata"/>
      </xsl:apply-templates>
    </dive>
  </xsl:template>

  <!-- The dive computer of a dive element: the dive's own, or a further one our export wrote
       as a dive after it. Its computer is the one the dive links to, else the owner's first. -->
  <xsl:template match="dive" mode="computer">
    <!-- The tanks the samples' pressures refer to: those of the dive, for each computer. -->
    <xsl:param name="tanks"/>
    <xsl:variable name="before" select="informationbeforedive"/>
    <xsl:variable name="after" select="informationafterdive"/>
    <xsl:variable name="further" select="contains(@id, '-computer') and preceding-sibling::dive[position() &lt; 16][@id = substring-before(current()/@id, '-computer')]"/>
    <!-- Some writers put 273.15 K for a temperature they do not have; our export means 0 °C
         by it, which is a temperature divers meet. -->
    <xsl:variable name="ours" select="normalize-space(/*/generator/name) = 'Tolvenmark Divelog'"/>
    <!-- temperatureSamples in kelvin: in the plain copy a name test finds what its test of
         local names finds, in a fraction of the time. -->
    <xsl:variable name="temperatures" select="count(.//temperature[$ours or number(.) != 273.15])"/>
    <xsl:variable name="linked" select="key('id', $before/equipmentused/link/@ref)/parent::divecomputer"/>
    <xsl:variable name="computer" select="($linked | /*/diver/owner/equipment/divecomputer[not($linked)])[1]"/>
    <divecomputer>
      <xsl:if test="$further">
        <xsl:call-template name="datetime">
          <xsl:with-param name="value" select="normalize-space(($before/datetime | datetime)[1])"/>
        </xsl:call-template>
      </xsl:if>
      <!-- The same computer as in the settings, when they describe one. -->
      <xsl:if test="$computer or /*/generator or /*/history/modified/application">
        <xsl:variable name="deviceid">
          <xsl:call-template name="deviceid">
            <xsl:with-param name="computer" select="$computer"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="$deviceid != ''">
          <xsl:attribute name="deviceid">
            <xsl:value-of select="$deviceid"/>
          </xsl:attribute>
        </xsl:if>
      </xsl:if>
      <xsl:variable name="model">
        <xsl:call-template name="model">
          <xsl:with-param name="computer" select="$computer"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:if test="$model != ''">
        <xsl:attribute name="model">
          <xsl:value-of select="$model"/>
        </xsl:attribute>
      </xsl:if>

      <xsl:variable name="max" select="number(($after/greatestdepth | greatestdepth)[1])"/>
      <xsl:variable name="mean" select="number(($after/averagedepth | averagedepth)[1])"/>
      <xsl:if test="string($max) != 'NaN' or string($mean) != 'NaN'">
        <depth>
          <xsl:if test="string($max) != 'NaN'">
            <xsl:attribute name="max">
              <xsl:value-of select="concat(format-number($max, '0.00'), ' m')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string($mean) != 'NaN'">
            <xsl:attribute name="mean">
              <xsl:value-of select="concat(format-number($mean, '0.00'), ' m')"/>
            </xsl:attribute>
          </xsl:if>
        </depth>
      </xsl:if>

      <xsl:variable name="water" select="number(($after/lowesttemperature | lowesttemperature | condition/water_temp)[1])"/>
      <xsl:variable name="air" select="number(($before/airtemperature | airtemperature)[1])"/>
      <xsl:variable name="has-water" select="string($water) != 'NaN' and ($ours or $temperatures &gt; 0 or $water != 273.15)"/>
      <xsl:if test="$has-water or string($air) != 'NaN'">
        <temperature>
          <xsl:if test="$has-water">
            <xsl:attribute name="water">
              <xsl:call-template name="celsius">
                <xsl:with-param name="kelvin" select="$water"/>
              </xsl:call-template>
              <xsl:text> C</xsl:text>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string($air) != 'NaN'">
            <xsl:attribute name="air">
              <xsl:call-template name="celsius">
                <xsl:with-param name="kelvin" select="$air"/>
              </xsl:call-template>
              <xsl:text> C</xsl:text>
            </xsl:attribute>
          </xsl:if>
        </temperature>
      </xsl:if>

      <!-- Only waypoints with events, so that the others cost no time stamp; the program
           picks them natively. -->
      <xsl:choose>
        <xsl:when test="function-available('uddf:with-events')">
          <xsl:apply-templates select="uddf:with-events(samples/waypoint)" mode="events"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:apply-templates select="samples/waypoint[switchmix or alarm or heading]" mode="events"/>
        </xsl:otherwise>
      </xsl:choose>

      <!-- The program writes natively what the template below writes. -->
      <uddf:samples select="samples/waypoint[depth] | samples/d" temperatures="$temperatures &gt; 0" tanks="$tanks">
        <xsl:fallback>
          <xsl:apply-templates select="samples/waypoint[depth] | samples/d">
            <xsl:with-param name="temperatures" select="$temperatures"/>
            <xsl:with-param name="tanks" select="$tanks"/>
          </xsl:apply-templates>
        </xsl:fallback>
      </uddf:samples>
    </divecomputer>
  </xsl:template>

  <!-- The events of a waypoint. -->
  <xsl:template match="waypoint" mode="events">
    <xsl:variable name="time" select="number(divetime)"/>
    <xsl:variable name="at">
      <xsl:call-template name="sec2time">
        <xsl:with-param name="timeSec" select="$time"/>
      </xsl:call-template>
      <xsl:text> min</xsl:text>
    </xsl:variable>
    <xsl:if test="string($time) != 'NaN'">
      <xsl:for-each select="switchmix">
        <xsl:variable name="mix" select="key('id', @ref)/parent::mix"/>
        <xsl:if test="$mix">
          <event name="gaschange" time="{$at}">
            <xsl:attribute name="type">
              <xsl:choose>
                <xsl:when test="number($mix/he) &gt; 0">25</xsl:when>
                <xsl:otherwise>11</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
            <xsl:attribute name="value">
              <xsl:call-template name="percent">
                <xsl:with-param name="value" select="$mix/o2"/>
              </xsl:call-template>
            </xsl:attribute>
            <!-- The mix itself too, so that a trimix switch keeps its helium. -->
            <xsl:call-template name="gas">
              <xsl:with-param name="mix" select="$mix"/>
            </xsl:call-template>
          </event>
        </xsl:if>
      </xsl:for-each>
      <xsl:for-each select="alarm[normalize-space(.) != '']">
        <event name="{normalize-space(.)}" time="{$at}"/>
      </xsl:for-each>
      <xsl:if test="string(number(heading)) != 'NaN'">
        <event name="heading" time="{$at}" value="{round(number(heading))}"/>
      </xsl:if>
    </xsl:if>
  </xsl:template>

  <xsl:template name="cylinders">
    <xsl:choose>
      <xsl:when test="tankdata">
        <xsl:for-each select="tankdata">
          <!-- The volume of the tank data, else of the tank it links to. -->
          <xsl:call-template name="cylinder">
            <xsl:with-param name="volume" select="tankvolume | key('id', link/@ref)/parent::tank[not(current()/tankvolume)]/tankvolume[1]"/>
            <xsl:with-param name="mix" select="key('id', link/@ref)/parent::mix"/>
            <xsl:with-param name="begin" select="tankpressurebegin"/>
            <xsl:with-param name="end" select="tankpressureend"/>
          </xsl:call-template>
        </xsl:for-each>
      </xsl:when>
      <xsl:when test="equipment_used/tank_used">
        <xsl:for-each select="equipment_used/tank_used">
          <xsl:call-template name="cylinder">
            <xsl:with-param name="volume" select="(tank_volume | tankvolume)[1]"/>
            <xsl:with-param name="mix" select="key('id', (link/@ref | @ref | gas/@ref)[1])/parent::mix"/>
            <xsl:with-param name="begin" select="(tank_pressure_begin | tankpressurebegin)[1]"/>
            <xsl:with-param name="end" select="(tank_pressure_end | tankpressureend)[1]"/>
          </xsl:call-template>
        </xsl:for-each>
      </xsl:when>
      <!-- Without tank data, a cylinder for each gas the dive switches to: the log's other
           gases are not this dive's. -->
      <xsl:otherwise>
        <xsl:for-each select="key('id', samples/waypoint/switchmix/@ref)/parent::mix">
          <cylinder description="unknown">
            <xsl:call-template name="gas">
              <xsl:with-param name="mix" select="."/>
            </xsl:call-template>
          </cylinder>
        </xsl:for-each>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- One sample per waypoint with a depth (or per d of the older form, timed by the t
       before it); none for a waypoint our export marks as events only. -->
  <xsl:template match="waypoint | d">
    <xsl:param name="temperatures"/>
    <xsl:param name="tanks"/>
    <!-- Strings, as a value-of of the number gives them, without a tree fragment each. -->
    <xsl:variable name="time" select="string(number(self::d/preceding-sibling::t[1] | self::waypoint/divetime))"/>
    <xsl:variable name="depth" select="string(number(self::d | self::waypoint/depth))"/>
    <xsl:if test="$time != 'NaN' and $depth != 'NaN' and not(processing-instruction('tolvenmark'))">
      <!-- sec2time and celsius written out: whatever this costs, every sample pays. -->
      <sample time="{floor(round(number($time)) div 60)}:{format-number(round(number($time)) mod 60, '00')} min"
              depth="{format-number($depth, '0.00')} m">
        <xsl:if test="temperature and $temperatures &gt; 0 and string(number(temperature)) != 'NaN'">
          <xsl:attribute name="temp">
            <xsl:value-of select="concat(format-number(number(temperature) - 273.15, '0.0'), ' C')"/>
          </xsl:attribute>
        </xsl:if>
        <!-- A pressure that refers to one of the dive's first five tanks is that cylinder's
             (the first of each tank counts); the first of the others is the one the log
             takes as the first cylinder's. A pressure refers to the tank its tank data links
             to, or in our older exports to the tank data itself. -->
        <xsl:variable name="untanked" select="tankpressure[not(@ref = $tanks/@id or @ref = $tanks/link/@ref)]"/>
        <xsl:if test="number($untanked[1]) &gt; 0">
          <xsl:attribute name="pressure">
            <xsl:value-of select="concat(format-number(number($untanked[1]) div 100000, '0.0'), ' bar')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:for-each select="tankpressure[@ref = $tanks/@id or @ref = $tanks/link/@ref][not(@ref = preceding-sibling::tankpressure/@ref)]">
          <xsl:variable name="tank" select="count($tanks[@id = current()/@ref or link/@ref = current()/@ref][1]/preceding-sibling::tankdata)"/>
          <xsl:if test="number(.) &gt; 0 and $tank &lt; 5">
            <xsl:attribute name="{concat('pressure', $tank)}">
              <xsl:value-of select="concat(format-number(number(.) div 100000, '0.0'), ' bar')"/>
            </xsl:attribute>
          </xsl:if>
        </xsl:for-each>
        <!-- Most samples have none of these: one look instead of five. -->
        <xsl:if test="otu | cns | setpo2 | nodecotime | decostop">
          <xsl:if test="number(otu) &gt; 0">
            <xsl:attribute name="otu">
              <xsl:value-of select="number(otu)"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="number(cns) &gt; 0">
            <xsl:attribute name="cns">
              <xsl:value-of select="number(cns)"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="normalize-space(setpo2) != ''">
            <xsl:variable name="setpoint">
              <xsl:call-template name="convertPascal">
                <xsl:with-param name="value" select="normalize-space(setpo2)"/>
              </xsl:call-template>
            </xsl:variable>
            <!-- The setpoint is pascal even when written without exponent. -->
            <xsl:variable name="bar">
              <xsl:choose>
                <xsl:when test="number($setpoint) &gt; 100">
                  <xsl:value-of select="number($setpoint) div 100000"/>
                </xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="number($setpoint)"/>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:variable>
            <xsl:if test="number($bar) &gt; 0 and number($bar) &lt; 10">
              <xsl:attribute name="po2">
                <xsl:value-of select="concat(format-number(number($bar), '0.###'), ' bar')"/>
              </xsl:attribute>
            </xsl:if>
          </xsl:if>
          <xsl:if test="string(number(nodecotime)) != 'NaN'">
            <xsl:attribute name="ndl">
              <xsl:call-template name="sec2time">
                <xsl:with-param name="timeSec" select="number(nodecotime)"/>
              </xsl:call-template>
              <xsl:text> min</xsl:text>
            </xsl:attribute>
          </xsl:if>
          <xsl:for-each select="decostop[1]">
            <xsl:if test="string(number(@duration)) != 'NaN'">
              <xsl:attribute name="stoptime">
                <xsl:call-template name="sec2time">
                  <xsl:with-param name="timeSec" select="number(@duration)"/>
                </xsl:call-template>
                <xsl:text> min</xsl:text>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string(number(@decodepth)) != 'NaN'">
              <xsl:attribute name="stopdepth">
                <xsl:value-of select="concat(format-number(number(@decodepth), '0.00'), ' m')"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:attribute name="in_deco">
              <xsl:choose>
                <xsl:when test="@kind = 'mandatory'">1</xsl:when>
                <xsl:otherwise>0</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
          </xsl:for-each>
        </xsl:if>
      </sample>
    </xsl:if>
  </xsl:template>

</xsl:stylesheet>
